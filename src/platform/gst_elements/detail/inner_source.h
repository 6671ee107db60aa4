// The stand-in elements are bins around one inner source whose "src" pad they show as their
// own; this builds that inside an element's instance_init.
#pragma once

#include <gst/gst.h>

#include "base/gst_ptr.h"

namespace velmora::gst_elements::detail {

// Makes `factory` named "capture" inside `bin` and ghosts its "src" pad with `templ`. Answers
// the inner element (owned by the bin), or null when the factory is not installed.
inline GstElement* add_inner_source(GstBin* bin, const char* factory, GstStaticPadTemplate* templ) {
  GstElement* capture = gst_element_factory_make(factory, "capture");
  if (capture == nullptr) {
    return nullptr;
  }
  gst_bin_add(bin, capture);
  base::GstPtr<GstPad> target(gst_element_get_static_pad(capture, "src"));
  base::GstPtr<GstPadTemplate> pad_template(gst_static_pad_template_get(templ));
  GstPad* ghost = gst_ghost_pad_new_from_template("src", target.get(), pad_template.get());
  gst_element_add_pad(GST_ELEMENT(bin), ghost);  // takes the floating pad
  return capture;
}

}  // namespace velmora::gst_elements::detail
