// The session's entries of the test hooks' function table: the launch step given a text, ways
// to disturb a running pipeline (a factory gone, a signal, a bus message), a state lock held
// to stop a start midway, and a stopped pipeline kept to read its state.
#pragma once

#include "native_webrtc/test_functions.h"

namespace velmora::native_webrtc {

void add_session_test_functions(TestFunctions& functions);

}  // namespace velmora::native_webrtc
