// The native sender's place in the application: its managed state, made at start-up, and
// the session's commands.
#pragma once

#include "app/backend.h"

namespace velmora::native_webrtc {

// Creates the state into app.states.native_webrtc and registers the session commands. Main
// thread, before the loop runs.
void register_native_webrtc(app::FeatureRegistration& site);

}  // namespace velmora::native_webrtc
