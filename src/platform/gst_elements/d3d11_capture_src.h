// "d3d11screencapturesrc": ximagesrc behind the Direct3D 11 capture element's properties
// (monitor-index, monitor-handle, window-handle, capture-api, show-cursor, do-timestamp,
// num-buffers), its caps labelled memory:D3D11Memory; and "d3d11download", which takes the
// label off again. A window is captured by its X id on a connection of our own.
#pragma once

#include <glib-object.h>

namespace velmora::gst_elements {

GType d3d11_capture_src_get_type();
GType d3d11_download_get_type();

}  // namespace velmora::gst_elements
