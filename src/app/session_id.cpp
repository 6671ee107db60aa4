// Session identifier of the run.
#include "app/session_id.h"

#include <cstdio>
#include <ctime>

#include <unistd.h>

namespace velmora::app {

std::string make_session_id(std::chrono::system_clock::time_point when, pid_t pid) {
  using namespace std::chrono;
  auto since_epoch = when.time_since_epoch();
  auto millis = duration_cast<milliseconds>(since_epoch).count() % 1000;
  if (millis < 0) {
    millis += 1000;
  }
  std::time_t t = system_clock::to_time_t(time_point_cast<seconds>(when));
  if (time_point_cast<seconds>(when) > when) {
    --t;  // to_time_t may round up; the stamp counts whole elapsed seconds
  }
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
  char out[64];
  std::snprintf(out, sizeof out, "qz-%s_%03d-pid%d", stamp, static_cast<int>(millis),
                static_cast<int>(pid));
  return out;
}

const std::string& format_file_stamp() {
  static const std::string id = make_session_id(std::chrono::system_clock::now(), ::getpid());
  return id;
}

}  // namespace velmora::app
