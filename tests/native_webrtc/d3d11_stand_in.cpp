// The two elements: a caps-relabelling pass-through transform (one type per direction) and a
// bin of ximagesrc and the relabeller with the properties the launch texts set.
#include "tests/native_webrtc/d3d11_stand_in.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "platform/host_query/host_query.h"

namespace velmora::testing {

namespace {

constexpr const char* kD3D11Memory = "memory:D3D11Memory";

// --- the relabelling transform ---------------------------------------------------------------

struct Relabel {
  GstBaseTransform parent;
};

struct RelabelClass {
  GstBaseTransformClass parent_class;
  // Its output carries the D3D11 label (the upload inside the source), or drops it (download).
  bool labels_output;
};

GstCaps* with_label(GstCaps* caps, bool labelled) {
  GstCaps* out = gst_caps_copy(caps);
  for (guint i = 0; i < gst_caps_get_size(out); ++i) {
    gst_caps_set_features(out, i,
                          labelled ? gst_caps_features_new(kD3D11Memory, nullptr)
                                   : gst_caps_features_new_empty());
  }
  return out;
}

GstCaps* relabel_transform_caps(GstBaseTransform* trans,
                                GstPadDirection direction,
                                GstCaps* caps,
                                GstCaps* filter) {
  auto* klass = reinterpret_cast<RelabelClass*>(G_OBJECT_GET_CLASS(trans));
  // From sink caps to source caps the output's label applies; the other way, the input's.
  bool labelled = direction == GST_PAD_SINK ? klass->labels_output : !klass->labels_output;
  GstCaps* out = with_label(caps, labelled);
  if (filter != nullptr) {
    GstCaps* both = gst_caps_intersect_full(filter, out, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(out);
    out = both;
  }
  return out;
}

GstFlowReturn relabel_transform_ip(GstBaseTransform*, GstBuffer*) {
  return GST_FLOW_OK;
}

void relabel_class_init(gpointer klass, gpointer data) {
  auto* relabel = static_cast<RelabelClass*>(klass);
  relabel->labels_output = GPOINTER_TO_INT(data) != 0;
  auto* trans = GST_BASE_TRANSFORM_CLASS(klass);
  trans->transform_caps = relabel_transform_caps;
  trans->transform_ip = relabel_transform_ip;
  trans->passthrough_on_same_caps = FALSE;
  base::GstCapsPtr plain(gst_caps_from_string("video/x-raw"));
  base::GstCapsPtr labelled(gst_caps_from_string("video/x-raw(memory:D3D11Memory)"));
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_pad_template(
      element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                    relabel->labels_output ? plain.get() : labelled.get()));
  gst_element_class_add_pad_template(
      element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                    relabel->labels_output ? labelled.get() : plain.get()));
  gst_element_class_set_static_metadata(element, "D3D11 memory stand-in", "Filter/Video",
                                        "Passes frames on with the D3D11 memory label changed",
                                        "velmoracast tests");
}

void relabel_instance_init(GTypeInstance* instance, gpointer) {
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(instance), TRUE);
}

GType relabel_type(bool labels_output) {
  GTypeInfo info{};
  info.class_size = sizeof(RelabelClass);
  info.class_init = relabel_class_init;
  info.class_data = GINT_TO_POINTER(labels_output ? 1 : 0);
  info.instance_size = sizeof(Relabel);
  info.instance_init = relabel_instance_init;
  return g_type_register_static(GST_TYPE_BASE_TRANSFORM,
                                labels_output ? "VelmoraD3D11Upload" : "VelmoraD3D11Download",
                                &info, static_cast<GTypeFlags>(0));
}

GType upload_type() {
  static GType type = relabel_type(true);
  return type;
}

GType download_type() {
  static GType type = relabel_type(false);
  return type;
}

// --- the capture source ----------------------------------------------------------------------

GType capture_api_type() {
  static const GEnumValue values[] = {{0, "DXGI desktop duplication", "dxgi"},
                                      {1, "Windows graphics capture", "wgc"},
                                      {0, nullptr, nullptr}};
  static GType type = g_enum_register_static("VelmoraD3D11CaptureApi", values);
  return type;
}

struct CaptureSrc {
  GstBin parent;
  GstElement* capture;  // ximagesrc, owned by the bin
  gint monitor_index;
  guint64 monitor_handle;
  guint64 window_handle;
  gint capture_api;
};

struct CaptureSrcClass {
  GstBinClass parent_class;
};

enum {
  prop_monitor_index = 1,
  prop_monitor_handle,
  prop_window_handle,
  prop_capture_api,
  prop_show_cursor,
  prop_do_timestamp,
  prop_num_buffers
};

gpointer capture_parent_class = nullptr;

CaptureSrc* capture_of(gpointer object) {
  return reinterpret_cast<CaptureSrc*>(object);
}

// The window by its X id, else the monitor by RandR handle, else by index; an unknown monitor
// captures the whole screen.
void aim_capture(CaptureSrc* self) {
  g_object_set(self->capture, "xid", static_cast<gulong>(self->window_handle), "startx", 0u,
               "starty", 0u, "endx", 0u, "endy", 0u, nullptr);
  if (self->window_handle != 0) {
    return;
  }
  auto monitors = host_query::host().list_monitors();
  if (!monitors) {
    return;
  }
  const host_query::MonitorInfo* chosen = nullptr;
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    const auto& m = (*monitors)[i];
    if (self->monitor_handle != 0 ? m.handle == self->monitor_handle
                                  : static_cast<gint>(i) == self->monitor_index) {
      chosen = &m;
      break;
    }
  }
  if (chosen == nullptr || !chosen->x || !chosen->y || !chosen->width || !chosen->height ||
      *chosen->width == 0 || *chosen->height == 0) {
    return;
  }
  guint x = static_cast<guint>(std::max(0, *chosen->x));
  guint y = static_cast<guint>(std::max(0, *chosen->y));
  g_object_set(self->capture, "startx", x, "starty", y, "endx", x + *chosen->width - 1, "endy",
               y + *chosen->height - 1, nullptr);
}

// The ximagesrc property a source property stands for, or null for the source's own.
const char* inner_property(guint id) {
  switch (id) {
  case prop_show_cursor:
    return "show-pointer";
  case prop_do_timestamp:
    return "do-timestamp";
  case prop_num_buffers:
    return "num-buffers";
  default:
    return nullptr;
  }
}

void capture_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto* self = capture_of(object);
  if (const char* inner = inner_property(id)) {
    g_object_set_property(G_OBJECT(self->capture), inner, value);
    return;
  }
  switch (id) {
  case prop_monitor_index:
    self->monitor_index = g_value_get_int(value);
    break;
  case prop_monitor_handle:
    self->monitor_handle = g_value_get_uint64(value);
    break;
  case prop_window_handle:
    self->window_handle = g_value_get_uint64(value);
    break;
  case prop_capture_api:
    self->capture_api = g_value_get_enum(value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void capture_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = capture_of(object);
  if (const char* inner = inner_property(id)) {
    g_object_get_property(G_OBJECT(self->capture), inner, value);
    return;
  }
  switch (id) {
  case prop_monitor_index:
    g_value_set_int(value, self->monitor_index);
    break;
  case prop_monitor_handle:
    g_value_set_uint64(value, self->monitor_handle);
    break;
  case prop_window_handle:
    g_value_set_uint64(value, self->window_handle);
    break;
  case prop_capture_api:
    g_value_set_enum(value, self->capture_api);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

GstStateChangeReturn capture_change_state(GstElement* element, GstStateChange transition) {
  if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
    aim_capture(capture_of(element));
  }
  return GST_ELEMENT_CLASS(capture_parent_class)->change_state(element, transition);
}

GstStaticPadTemplate labelled_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw(memory:D3D11Memory)"));

void capture_class_init(gpointer klass, gpointer) {
  capture_parent_class = g_type_class_peek_parent(klass);
  auto* gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->set_property = capture_set_property;
  gobject_class->get_property = capture_get_property;
  auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(gobject_class, prop_monitor_index,
                                  g_param_spec_int("monitor-index", "Monitor index",
                                                   "Monitor to capture", -1, G_MAXINT, 0, flags));
  g_object_class_install_property(gobject_class, prop_monitor_handle,
                                  g_param_spec_uint64("monitor-handle", "Monitor handle",
                                                      "RandR monitor to capture", 0, G_MAXUINT64, 0,
                                                      flags));
  g_object_class_install_property(gobject_class, prop_window_handle,
                                  g_param_spec_uint64("window-handle", "Window handle",
                                                      "X window to capture", 0, G_MAXUINT64, 0,
                                                      flags));
  g_object_class_install_property(
      gobject_class, prop_capture_api,
      g_param_spec_enum("capture-api", "Capture API", "Capture API", capture_api_type(), 0, flags));
  g_object_class_install_property(
      gobject_class, prop_show_cursor,
      g_param_spec_boolean("show-cursor", "Show cursor", "Draw the pointer", FALSE, flags));
  g_object_class_install_property(gobject_class, prop_do_timestamp,
                                  g_param_spec_boolean("do-timestamp", "Do timestamp",
                                                       "Stamp with the running time", FALSE,
                                                       flags));
  g_object_class_install_property(gobject_class, prop_num_buffers,
                                  g_param_spec_int("num-buffers", "Number of buffers",
                                                   "Buffers before EOS (-1 = unlimited)", -1,
                                                   G_MAXINT, -1, flags));
  auto* element_class = GST_ELEMENT_CLASS(klass);
  element_class->change_state = capture_change_state;
  gst_element_class_add_static_pad_template(element_class, &labelled_template);
  gst_element_class_set_static_metadata(element_class, "D3D11 screen capture stand-in",
                                        "Source/Video", "Captures the X display",
                                        "velmoracast tests");
}

void capture_instance_init(GTypeInstance* instance, gpointer) {
  auto* self = capture_of(instance);
  self->monitor_index = 0;
  self->monitor_handle = 0;
  self->window_handle = 0;
  self->capture_api = 0;
  GstBin* bin = GST_BIN(instance);
  self->capture = gst_element_factory_make("ximagesrc", "capture");
  GstElement* upload = GST_ELEMENT(g_object_new(upload_type(), "name", "upload", nullptr));
  g_object_set(self->capture, "use-damage", FALSE, "show-pointer", FALSE, nullptr);
  gst_bin_add_many(bin, self->capture, upload, nullptr);
  gst_element_link(self->capture, upload);
  base::GstPtr<GstPad> target(gst_element_get_static_pad(upload, "src"));
  base::GstPtr<GstPadTemplate> templ(gst_static_pad_template_get(&labelled_template));
  gst_element_add_pad(GST_ELEMENT(bin),
                      gst_ghost_pad_new_from_template("src", target.get(), templ.get()));
}

GType capture_type() {
  static GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(CaptureSrcClass);
    info.class_init = capture_class_init;
    info.instance_size = sizeof(CaptureSrc);
    info.instance_init = capture_instance_init;
    return g_type_register_static(GST_TYPE_BIN, "VelmoraD3D11ScreenCaptureSrc", &info,
                                  static_cast<GTypeFlags>(0));
  }();
  return type;
}

gboolean plugin_init(GstPlugin* plugin) {
  gboolean ok =
      gst_element_register(plugin, "d3d11screencapturesrc", GST_RANK_NONE, capture_type());
  ok = gst_element_register(plugin, "d3d11download", GST_RANK_NONE, download_type()) && ok;
  return ok;
}

}  // namespace

bool register_d3d11_stand_in() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    registered = gst_plugin_register_static(
        GST_VERSION_MAJOR, GST_VERSION_MINOR, "velmorad3d11standin",
        "Test stand-ins for the Direct3D 11 capture elements", plugin_init, "1.0", "Proprietary",
        "velmoracast", "velmoracast-desktop", "https://velmora.invalid/");
  });
  return registered;
}

}  // namespace velmora::testing
