// The flow counters', the probes', the pacer's and the flow probe's entries of the test hooks'
// function table (see test_functions.h).
#pragma once

#include "native_webrtc/test_functions.h"

namespace velmora::native_webrtc {

void add_flow_test_functions(TestFunctions& functions);

}  // namespace velmora::native_webrtc
