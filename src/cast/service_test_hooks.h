// Test-only hooks of the cast receiver's start and stop, used by the harness, never the
// program: a scripted engine factory and the hook command that drives the service.
#pragma once

#include "cast/service_registration.h"

namespace velmora::app {
struct App;
}  // namespace velmora::app

namespace velmora::cast {

// Makes the scripted engines the hook configures, or, while the script says "real", the
// program's own; hand it to set_cast_service_test_overrides as `wrap_backend`.
CastBackendFactory scripted_cast_backend_factory(CastBackendFactory program);

// Answers "test_cast_receiver" {"action", ...} ahead of the dispatcher:
// - "engine": the script of the engines made from now on: "startError", "stopError" (texts
//   their start or stop fails with), "holdStart" (true: each start waits for "release"),
//   "real" (true: the program's engine over the receiver library, the rest ignored);
// - "held": waits until a start is held; "release": lets held starts go on;
// - "start", "stop": the service's start or stop; answers null or fails with its text;
// - "made": the configs the factory got, in order ({"deviceName", "bindIp", "identityFolder",
//   "quality", "frameRate", "dlna", "airplay"});
// - "enabled" {"value"}, "adapter" {"id": text or null}: the user's switch and adapter choice.
// After the back end started, on the main thread.
void install_service_test_hooks(app::App& app);

}  // namespace velmora::cast
