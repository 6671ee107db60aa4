// The adaptation steps' entries of the test hooks' function table, and the test stand-in for a
// connected session: "pair_test_peer" connects the test pipeline's webrtcbin "webrtc" to its
// receiving webrtcbin "peer" in-process.
#pragma once

#include "native_webrtc/test_functions.h"

namespace velmora::native_webrtc {

void add_adaptation_test_functions(TestFunctions& functions);

}  // namespace velmora::native_webrtc
