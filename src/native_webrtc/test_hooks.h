// The harness's test hooks into the native sender (never in the application): the commands
// test_native_pipeline, test_native_call, test_native_state and test_native_clock, answered
// ahead of the dispatcher.
#pragma once

#include "app/app.h"

namespace velmora::native_webrtc {

struct TestHookOptions {
  // The state's clock stands at the real time of the install and moves only by
  // test_native_clock.
  bool manual_clock = false;
};

// After the back end started (it made the state), on the main thread. The hooks run on the
// blocking pool; other calls go on to the dispatcher.
void install_test_hooks(app::App& app, TestHookOptions options);

}  // namespace velmora::native_webrtc
