// The session's entries of the test hooks' function table: the launch step given a text, and
// three ways to disturb a running pipeline (a factory gone, a signal, a bus message).
#pragma once

#include "native_webrtc/test_functions.h"

namespace velmora::native_webrtc {

void add_session_test_functions(TestFunctions& functions);

}  // namespace velmora::native_webrtc
