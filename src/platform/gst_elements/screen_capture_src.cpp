// The monitor's rectangle is looked up when the element goes to READY, so a display that
// changed between creation and start is still captured right.
#include "platform/gst_elements/screen_capture_src.h"

#include <gst/gst.h>

#include "platform/gst_elements/detail/inner_source.h"
#include "platform/gst_elements/detail/monitor_rect.h"
#include "platform/host_query/host_query.h"

namespace velmora::gst_elements {

namespace {

struct ScreenCaptureSrc {
  GstBin parent;
  GstElement* capture;  // owned by the bin
  gint monitor;
};

struct ScreenCaptureSrcClass {
  GstBinClass parent_class;
};

enum { prop_monitor = 1, prop_cursor, prop_do_timestamp, prop_num_buffers };

GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));

gpointer parent_class = nullptr;

ScreenCaptureSrc* self_of(gpointer object) {
  return reinterpret_cast<ScreenCaptureSrc*>(object);
}

// Points ximagesrc at the chosen monitor; an unknown index captures the whole screen.
void apply_monitor_rect(ScreenCaptureSrc* self) {
  if (self->capture == nullptr) {
    return;
  }
  auto monitors = host_query::host().list_monitors();
  const bool known =
      monitors && self->monitor >= 0 && static_cast<std::size_t>(self->monitor) < monitors->size();
  detail::aim_at_monitor(self->capture,
                         known ? &(*monitors)[static_cast<std::size_t>(self->monitor)] : nullptr);
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto* self = self_of(object);
  switch (id) {
  case prop_monitor:
    self->monitor = g_value_get_int(value);
    break;
  case prop_cursor:
    if (self->capture) {
      g_object_set(self->capture, "show-pointer", g_value_get_boolean(value), nullptr);
    }
    break;
  case prop_do_timestamp:
    if (self->capture) {
      g_object_set(self->capture, "do-timestamp", g_value_get_boolean(value), nullptr);
    }
    break;
  case prop_num_buffers:
    if (self->capture) {
      g_object_set(self->capture, "num-buffers", g_value_get_int(value), nullptr);
    }
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = self_of(object);
  switch (id) {
  case prop_monitor:
    g_value_set_int(value, self->monitor);
    break;
  case prop_cursor: {
    gboolean v = FALSE;
    if (self->capture) {
      g_object_get(self->capture, "show-pointer", &v, nullptr);
    }
    g_value_set_boolean(value, v);
    break;
  }
  case prop_do_timestamp: {
    gboolean v = FALSE;
    if (self->capture) {
      g_object_get(self->capture, "do-timestamp", &v, nullptr);
    }
    g_value_set_boolean(value, v);
    break;
  }
  case prop_num_buffers: {
    gint v = -1;
    if (self->capture) {
      g_object_get(self->capture, "num-buffers", &v, nullptr);
    }
    g_value_set_int(value, v);
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
  auto* self = self_of(element);
  if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
    if (self->capture == nullptr) {
      GST_ELEMENT_ERROR(element, CORE, MISSING_PLUGIN, ("ximagesrc is not available"),
                        ("gdiscreencapsrc needs ximagesrc from gst-plugins-good"));
      return GST_STATE_CHANGE_FAILURE;
    }
    apply_monitor_rect(self);
  }
  return GST_ELEMENT_CLASS(parent_class)->change_state(element, transition);
}

void class_init(gpointer klass, gpointer) {
  parent_class = g_type_class_peek_parent(klass);
  auto* gobject_class = G_OBJECT_CLASS(klass);
  auto* element_class = GST_ELEMENT_CLASS(klass);
  gobject_class->set_property = set_property;
  gobject_class->get_property = get_property;
  auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(gobject_class, prop_monitor,
                                  g_param_spec_int("monitor", "Monitor",
                                                   "Index of the monitor to capture", -1, G_MAXINT,
                                                   0, flags));
  g_object_class_install_property(
      gobject_class, prop_cursor,
      g_param_spec_boolean("cursor", "Cursor", "Draw the mouse pointer", FALSE, flags));
  g_object_class_install_property(gobject_class, prop_do_timestamp,
                                  g_param_spec_boolean("do-timestamp", "Do timestamp",
                                                       "Stamp buffers with the running time", FALSE,
                                                       flags));
  g_object_class_install_property(gobject_class, prop_num_buffers,
                                  g_param_spec_int("num-buffers", "Number of buffers",
                                                   "Buffers before EOS (-1 = unlimited)", -1,
                                                   G_MAXINT, -1, flags));
  element_class->change_state = change_state;
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Screen capture source", "Source/Video",
                                        "Captures one monitor of the X display", "velmoracast");
}

void instance_init(GTypeInstance* instance, gpointer) {
  auto* self = self_of(instance);
  self->monitor = 0;
  self->capture = detail::add_inner_source(GST_BIN(self), "ximagesrc", &src_template);
  if (self->capture != nullptr) {
    g_object_set(self->capture, "use-damage", FALSE, "show-pointer", FALSE, nullptr);
  }
}

}  // namespace

GType screen_capture_src_get_type() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    GTypeInfo info{};
    info.class_size = sizeof(ScreenCaptureSrcClass);
    info.class_init = class_init;
    info.instance_size = sizeof(ScreenCaptureSrc);
    info.instance_init = instance_init;
    GType t = g_type_register_static(GST_TYPE_BIN, "VelmoraScreenCaptureSrc", &info,
                                     static_cast<GTypeFlags>(0));
    g_once_init_leave(&type, t);
  }
  return type;
}

}  // namespace velmora::gst_elements
