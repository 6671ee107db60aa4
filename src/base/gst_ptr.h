// Owners of GStreamer references, beside the GLib ones: objects (elements, pads, buses,
// factories) and the mini objects (caps, buffers, samples, messages). No GTK header comes in.
#pragma once

#include <memory>

#include <gst/gst.h>

#include "base/gobject_ptr.h"

namespace velmora::base {

// Any GstObject type: GstElement, GstPad, GstBus, GstElementFactory, GstPadTemplate...
template <class T>
using GstPtr = std::unique_ptr<T, FreeWith<gst_object_unref>>;

using GstBusPtr = GstPtr<GstBus>;

// Caps, buffers, samples and messages are mini objects; their own unref functions are inline
// wrappers of this one.
struct GstMiniObjectUnref {
  void operator()(gpointer object) const { gst_mini_object_unref(GST_MINI_OBJECT_CAST(object)); }
};

using GstCapsPtr = std::unique_ptr<GstCaps, GstMiniObjectUnref>;
using GstBufferPtr = std::unique_ptr<GstBuffer, GstMiniObjectUnref>;
using GstSamplePtr = std::unique_ptr<GstSample, GstMiniObjectUnref>;
using GstMessagePtr = std::unique_ptr<GstMessage, GstMiniObjectUnref>;

}  // namespace velmora::base
