// The running process's diagnostics context.
#include "diagnostics/context.h"

#include <unistd.h>

#include "app/session_id.h"
#include "base/process.h"
#include "records/app_paths.h"

namespace velmora::diagnostics {

Context default_context() {
  Context ctx;
  ctx.app_name = std::string(paths::kPackageName);
  ctx.version = std::string(paths::kAppVersion);
  ctx.identifier = std::string(paths::kAppIdentifier);
  ctx.session_id = app::format_file_stamp();
  ctx.pid = static_cast<std::uint32_t>(::getpid());
  ctx.log_dir = [] {
    return paths::log_dir();
  };
  ctx.executable_path = [] {
    return base::current_exe();
  };
  ctx.resource_dir = []() -> PathResult {
    auto exe = base::current_exe();
    if (!exe) {
      return std::unexpected(exe.error());
    }
    return exe->parent_path();
  };
  ctx.now = [] {
    return std::chrono::system_clock::now();
  };
  return ctx;
}

}  // namespace velmora::diagnostics
