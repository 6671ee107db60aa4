// Our static GStreamer plug-in: the Windows capture element names that the launch texts use,
// backed by Linux elements (gdiscreencapsrc and d3d11screencapturesrc over ximagesrc or an X
// window, d3d11download as a pass-through, wasapisrc over pulsesrc).
// Elements Linux cannot back stay unregistered, so their callers take their fallback paths.
#pragma once

namespace velmora::gst_elements {

// Registers the plug-in once per process; later calls return the first outcome. GStreamer must
// already be initialised. Any thread.
bool register_stand_in_elements();

}  // namespace velmora::gst_elements
