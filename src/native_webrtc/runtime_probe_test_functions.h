// The runtime probe's, the statistics' and the flow log's entries of the test hooks' function
// table (see test_functions.h).
#pragma once

#include "native_webrtc/test_functions.h"

namespace velmora::native_webrtc {

void add_runtime_probe_test_functions(TestFunctions& functions);

}  // namespace velmora::native_webrtc
