// The crash trap's installation.
#include "diagnostics/crash_handler.h"

#include "logging/logging.h"
#include "platform/crash_dump/crash_dump.h"
#include "records/app_paths.h"

namespace velmora::diagnostics {

void install_crash_handler(const Context& ctx) {
  auto dir = ctx.log_dir();
  if (!dir) {
    return;
  }
  if (paths::make_private_dir(*dir)) {
    return;
  }
  if (auto installed = crash_dump::install_crash_handler({*dir, ctx.session_id}); !installed) {
    logging::get("velmoracast_desktop")
        ->warn("[Runtime][session:{}] crash dump handler not installed: {}", ctx.session_id,
               installed.error());
    return;
  }
  logging::get("velmoracast_desktop")
      ->info("[Runtime][session:{}] Windows minidump handler installed. dump_dir={}",
             ctx.session_id, dir->string());
}

}  // namespace velmora::diagnostics
