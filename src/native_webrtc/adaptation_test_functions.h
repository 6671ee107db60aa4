// The tick sample's and the frame-rate caps' entries of the test hooks' function table (see
// test_functions.h).
#pragma once

#include "native_webrtc/test_functions.h"

namespace velmora::native_webrtc {

void add_adaptation_test_functions(TestFunctions& functions);

}  // namespace velmora::native_webrtc
