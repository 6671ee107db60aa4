// The launch step's, the bus watch's and the negotiation's entries of the test hooks' function
// table: the launch of a given text, messages posted on the pipeline's bus, signals emitted on
// its elements and the running flag set directly.
#pragma once

#include "native_webrtc/test_functions.h"

namespace velmora::native_webrtc {

void add_launch_test_functions(TestFunctions& functions);

}  // namespace velmora::native_webrtc
