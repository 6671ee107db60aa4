// Plug-in registration for the stand-in elements.
#include "platform/gst_elements/gst_elements.h"

#include <mutex>

#include <gst/gst.h>

#include "platform/gst_elements/d3d11_capture_src.h"
#include "platform/gst_elements/screen_capture_src.h"
#include "platform/gst_elements/system_audio_src.h"

namespace velmora::gst_elements {

namespace {

gboolean plugin_init(GstPlugin* plugin) {
  gboolean ok =
      gst_element_register(plugin, "gdiscreencapsrc", GST_RANK_NONE, screen_capture_src_get_type());
  ok = gst_element_register(plugin, "wasapisrc", GST_RANK_NONE, system_audio_src_get_type()) && ok;
  ok = gst_element_register(plugin, "d3d11screencapturesrc", GST_RANK_NONE,
                            d3d11_capture_src_get_type()) &&
       ok;
  ok =
      gst_element_register(plugin, "d3d11download", GST_RANK_NONE, d3d11_download_get_type()) && ok;
  return ok;
}

}  // namespace

bool register_stand_in_elements() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    registered = gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "velmorastandins",
                                            "Linux stand-ins for the Windows capture elements",
                                            plugin_init, "1.0", "Proprietary", "velmoracast",
                                            "velmoracast-desktop", "https://velmora.invalid/");
  });
  return registered;
}

}  // namespace velmora::gst_elements
