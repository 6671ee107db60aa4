// One getrlimit, one setrlimit when the soft limit is below the hard one, one log line.
#include "app/descriptor_limit.h"

#include <cerrno>
#include <string>

#include <sys/resource.h>

#include "base/os_error.h"
#include "logging/logging.h"

namespace velmora::app {

namespace {

std::string limit_text(rlim_t value) {
  return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
}

}  // namespace

void raise_descriptor_limit() {
  auto logger = logging::get("velmoracast_desktop");
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    logger->warn("[Startup] open file limit unreadable: {}", base::os_error_text(errno));
    return;
  }
  if (limit.rlim_cur >= limit.rlim_max) {
    logger->info("[Startup] open file limit {} (the hard limit)", limit_text(limit.rlim_cur));
    return;
  }
  const rlimit raised{limit.rlim_max, limit.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    logger->warn("[Startup] open file limit stays {} (hard {}): {}", limit_text(limit.rlim_cur),
                 limit_text(limit.rlim_max), base::os_error_text(errno));
    return;
  }
  logger->info("[Startup] open file limit raised from {} to {}", limit_text(limit.rlim_cur),
               limit_text(raised.rlim_cur));
}

}  // namespace velmora::app
