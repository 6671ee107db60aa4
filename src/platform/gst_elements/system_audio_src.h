// "wasapisrc": a bin around pulsesrc. loopback=true records the default sink's monitor source,
// i.e. what the computer plays; otherwise the default input. Properties as the launch texts use
// them: loopback, low-latency (accepted, no effect), device, do-timestamp, provide-clock,
// slave-method.
#pragma once

#include <glib-object.h>

namespace velmora::gst_elements {

GType system_audio_src_get_type();

}  // namespace velmora::gst_elements
