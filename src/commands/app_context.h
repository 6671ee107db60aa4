// The dispatcher's dependencies taken from the running application: its shell, runtime,
// managed states and the operations linked in this build.
#pragma once

#include "commands/dispatcher.h"

namespace velmora::app {
struct App;
}  // namespace velmora::app

namespace velmora::commands {

// Call on the main thread; `app` must outlive every dispatcher made from the result.
DispatchContext make_app_dispatch_context(app::App& app);

}  // namespace velmora::commands
