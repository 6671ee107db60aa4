// The tick sample's, the frame-rate caps' and the per-tick monitor's entries of the test
// hooks' function table (see test_functions.h); the recovery runs through the monitor.
#pragma once

#include "native_webrtc/test_functions.h"

namespace velmora::native_webrtc {

void add_recovery_test_functions(TestFunctions& functions);

}  // namespace velmora::native_webrtc
