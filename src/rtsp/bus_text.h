// How the RTSP sender writes what its pipeline's bus says: the "<message> (<debug text>)" form
// of warnings and errors (state names are base::gst_state_name). For GStreamer-facing sources.
#pragma once

#include <string>

#include <gst/gst.h>

namespace velmora::rtsp {

// For a warning or error message: "<message> (<debug text>)", "no debug details" standing in
// for a missing debug text.
std::string bus_problem_text(GstMessage* message);

}  // namespace velmora::rtsp
