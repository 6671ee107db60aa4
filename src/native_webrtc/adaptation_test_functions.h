// The adaptation steps' entries of the test hooks' function table, and two test stand-ins for
// the session: "pair_test_peer" connects the test pipeline's webrtcbin "webrtc" to its
// receiving webrtcbin "peer" in-process, and "wire_overrun_shedding" hands `rtp_output_queue`'s
// overruns to the shedding and the tiered backoff as the session's overrun handler does
// ("overrun_reports" hands back, and forgets, what it saw).
#pragma once

#include "native_webrtc/test_functions.h"

namespace velmora::native_webrtc {

void add_adaptation_test_functions(TestFunctions& functions);

}  // namespace velmora::native_webrtc
