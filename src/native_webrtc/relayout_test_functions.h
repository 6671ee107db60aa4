// The live re-layout's entries of the test hooks' function table (see test_functions.h):
// "update_layout_for_window_geometry" [width, height, trigger] on the stored pipeline, and
// "read_pad_property" [element, pad, property], which reads an integer property of a pad, and
// "read_native_config" [], the stored session configuration; "set_caps_property" [element, caps].
#pragma once

#include "native_webrtc/test_functions.h"

namespace velmora::native_webrtc {

void add_relayout_test_functions(TestFunctions& functions);

}  // namespace velmora::native_webrtc
