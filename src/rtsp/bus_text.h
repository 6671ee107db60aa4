// How the RTSP sender writes what its pipeline's bus says: state names and the
// "<message> (<debug text>)" form of warnings and errors. For GStreamer-facing sources only.
#pragma once

#include <string>
#include <string_view>

#include <gst/gst.h>

namespace velmora::rtsp {

// "VoidPending", "Null", "Ready", "Paused" or "Playing".
std::string_view gst_state_label(GstState state);

// For a warning or error message: "<message> (<debug text>)", "no debug details" standing in
// for a missing debug text.
std::string bus_problem_text(GstMessage* message);

}  // namespace velmora::rtsp
