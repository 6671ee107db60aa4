// The launch step's, the bus watch's and the negotiation's own entries of the test hooks'
// function table: the fallback run to its end, a local candidate, webrtcbin's own negotiation
// signal held back, and a wait for the main loop to pass the bus watch.
#pragma once

#include "native_webrtc/test_functions.h"

namespace velmora::native_webrtc {

void add_launch_test_functions(TestFunctions& functions);

}  // namespace velmora::native_webrtc
