// The test hooks' entries for the receiver-issue, frame-rate, resolution and overrun steps:
// their pure decisions over given inputs, and the operations on the test pipeline.
#pragma once

#include "native_webrtc/test_functions.h"

namespace velmora::native_webrtc {

void add_adaptation_step_test_functions(TestFunctions& functions);

}  // namespace velmora::native_webrtc
