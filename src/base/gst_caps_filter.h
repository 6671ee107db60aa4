// New caps on a capsfilter of a running stream. A frame made upstream before it saw them still
// carries the old ones, and once anything downstream asks the stream to renegotiate (a
// frame-rate filter set just before, say) the filter's default refuses that frame as not
// negotiated, which stops the stream for good; on a busy machine such a frame is often in flight.
// "delayed" lets the old caps through until upstream has renegotiated.
// Part of velmora_base_gst (header only).
#pragma once

#include <gst/gst.h>

namespace velmora::base {

inline void set_filter_caps(GstElement* filter, GstCaps* caps) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(filter), "caps-change-mode") != nullptr) {
    gst_util_set_object_arg(G_OBJECT(filter), "caps-change-mode", "delayed");
  }
  g_object_set(filter, "caps", caps, nullptr);
}

}  // namespace velmora::base
