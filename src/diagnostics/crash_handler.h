// Installs the native crash trap of the platform layer with the log folder as dump folder.
#pragma once

#include "diagnostics/context.h"

namespace velmora::diagnostics {

// Resolves and creates the log folder (either failure: nothing installed, nothing logged),
// installs the handler and logs the info line. Main thread, after install_panic_hook.
void install_crash_handler(const Context& ctx);

}  // namespace velmora::diagnostics
