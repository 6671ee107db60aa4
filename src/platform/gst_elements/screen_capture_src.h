// "gdiscreencapsrc": a bin around ximagesrc that captures one monitor of the X display.
// Properties: monitor (index in the XRandR monitor list), cursor, do-timestamp, num-buffers.
#pragma once

#include <glib-object.h>

namespace velmora::gst_elements {

GType screen_capture_src_get_type();

}  // namespace velmora::gst_elements
