// The bitrate steps' and the path snapshot's entries of the test hooks' function table, and
// "resolution_adaptation_calls", which hands back (and forgets) the resolution-adaptation calls
// seen since the last read.
#pragma once

#include "native_webrtc/test_functions.h"

namespace velmora::native_webrtc {

// Also starts recording the resolution-adaptation calls of this process.
void add_bitrate_test_functions(TestFunctions& functions);

}  // namespace velmora::native_webrtc
