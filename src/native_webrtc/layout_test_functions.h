// The fit layout's and the keyframe requests' entries of the test hooks' function table (see
// test_functions.h), with two test-only pad watchers that report what crosses a pad.
#pragma once

#include "native_webrtc/test_functions.h"

namespace velmora::native_webrtc {

void add_layout_test_functions(TestFunctions& functions);

}  // namespace velmora::native_webrtc
