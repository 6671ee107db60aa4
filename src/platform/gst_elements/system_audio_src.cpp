// The device is chosen when the element goes to READY, from loopback and device together.
#include "platform/gst_elements/system_audio_src.h"

#include <chrono>
#include <memory>
#include <string>
#include <type_traits>

#include <gst/audio/gstaudiobasesrc.h>
#include <gst/gst.h>

#include "platform/audio_loopback/default_output.h"
#include "platform/gst_elements/detail/inner_source.h"

namespace velmora::gst_elements {

namespace {

// PulseAudio's name for the monitor of whichever sink is the default.
constexpr const char* kDefaultMonitor = "@DEFAULT_MONITOR@";
// A busy server answers in milliseconds; one that takes longer is as good as gone.
constexpr std::chrono::milliseconds kServerLimit{5000};

struct SystemAudioSrc {
  GstBin parent;
  GstElement* capture;  // owned by the bin
  gboolean loopback;
  gboolean low_latency;
  base::GCharPtr device;
};

// GObject casts rely on the parent being the first member. Only GCC's view of libstdc++'s
// unique_ptr counts as standard layout; the clang-based checks skip the assertion.
#if !defined(__clang__)
static_assert(std::is_standard_layout_v<SystemAudioSrc>);
#endif

struct SystemAudioSrcClass {
  GstBinClass parent_class;
};

enum {
  prop_loopback = 1,
  prop_low_latency,
  prop_device,
  prop_do_timestamp,
  prop_provide_clock,
  prop_slave_method
};

GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-raw"));

gpointer parent_class = nullptr;

SystemAudioSrc* self_of(gpointer object) {
  return reinterpret_cast<SystemAudioSrc*>(object);
}

void forward(SystemAudioSrc* self, const char* name, const GValue* value) {
  if (self->capture) {
    g_object_set_property(G_OBJECT(self->capture), name, value);
  }
}

void fetch(SystemAudioSrc* self, const char* name, GValue* value) {
  if (self->capture) {
    g_object_get_property(G_OBJECT(self->capture), name, value);
  }
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto* self = self_of(object);
  switch (id) {
  case prop_loopback:
    self->loopback = g_value_get_boolean(value);
    break;
  case prop_low_latency:
    self->low_latency = g_value_get_boolean(value);
    break;
  case prop_device:
    self->device.reset(g_value_dup_string(value));
    break;
  case prop_do_timestamp:
    forward(self, "do-timestamp", value);
    break;
  case prop_provide_clock:
    forward(self, "provide-clock", value);
    break;
  case prop_slave_method:
    forward(self, "slave-method", value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = self_of(object);
  switch (id) {
  case prop_loopback:
    g_value_set_boolean(value, self->loopback);
    break;
  case prop_low_latency:
    g_value_set_boolean(value, self->low_latency);
    break;
  case prop_device:
    g_value_set_string(value, self->device.get());
    break;
  case prop_do_timestamp:
    fetch(self, "do-timestamp", value);
    break;
  case prop_provide_clock:
    fetch(self, "provide-clock", value);
    break;
  case prop_slave_method:
    fetch(self, "slave-method", value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
  auto* self = self_of(element);
  if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
    if (self->capture == nullptr) {
      GST_ELEMENT_ERROR(element, CORE, MISSING_PLUGIN, ("pulsesrc is not available"),
                        ("wasapisrc needs pulsesrc from gst-plugins-good"));
      return GST_STATE_CHANGE_FAILURE;
    }
    // pulsesrc starts a mainloop thread as it goes to READY and keeps it, with its two
    // descriptors, for good when the server then refuses it: a start without a sound server
    // fails here, before pulsesrc makes one.
    if (!audio_loopback::sound_server_answers(kServerLimit)) {
      GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ, ("no sound server answers"),
                        ("no PulseAudio server took a connection within %d ms",
                         static_cast<int>(kServerLimit.count())));
      return GST_STATE_CHANGE_FAILURE;
    }
    const char* device = self->device.get();
    if (device == nullptr && self->loopback) {
      device = kDefaultMonitor;
    }
    g_object_set(self->capture, "device", device, nullptr);
  }
  return GST_ELEMENT_CLASS(parent_class)->change_state(element, transition);
}

void finalize(GObject* object) {
  std::destroy_at(&self_of(object)->device);
  G_OBJECT_CLASS(parent_class)->finalize(object);
}

void class_init(gpointer klass, gpointer) {
  parent_class = g_type_class_peek_parent(klass);
  auto* gobject_class = G_OBJECT_CLASS(klass);
  auto* element_class = GST_ELEMENT_CLASS(klass);
  gobject_class->set_property = set_property;
  gobject_class->get_property = get_property;
  gobject_class->finalize = finalize;
  auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(gobject_class, prop_loopback,
                                  g_param_spec_boolean("loopback", "Loopback",
                                                       "Record what the default output plays",
                                                       FALSE, flags));
  g_object_class_install_property(gobject_class, prop_low_latency,
                                  g_param_spec_boolean("low-latency", "Low latency",
                                                       "Accepted for compatibility", FALSE, flags));
  g_object_class_install_property(
      gobject_class, prop_device,
      g_param_spec_string("device", "Device", "PulseAudio source name", nullptr, flags));
  g_object_class_install_property(gobject_class, prop_do_timestamp,
                                  g_param_spec_boolean("do-timestamp", "Do timestamp",
                                                       "Stamp buffers with the running time", FALSE,
                                                       flags));
  g_object_class_install_property(
      gobject_class, prop_provide_clock,
      g_param_spec_boolean("provide-clock", "Provide clock", "Offer the audio clock", TRUE, flags));
  g_object_class_install_property(gobject_class, prop_slave_method,
                                  g_param_spec_enum("slave-method", "Slave method",
                                                    "How to follow the pipeline clock",
                                                    GST_TYPE_AUDIO_BASE_SRC_SLAVE_METHOD,
                                                    GST_AUDIO_BASE_SRC_SLAVE_SKEW, flags));
  element_class->change_state = change_state;
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "System audio source", "Source/Audio",
                                        "Records the system's audio output through PulseAudio",
                                        "velmoracast");
}

void instance_init(GTypeInstance* instance, gpointer) {
  auto* self = self_of(instance);
  self->loopback = FALSE;
  self->low_latency = FALSE;
  std::construct_at(&self->device);  // GType allocates the instance; finalize destroys it
  self->capture = detail::add_inner_source(GST_BIN(self), "pulsesrc", &src_template);
}

}  // namespace

GType system_audio_src_get_type() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    GTypeInfo info{};
    info.class_size = sizeof(SystemAudioSrcClass);
    info.class_init = class_init;
    info.instance_size = sizeof(SystemAudioSrc);
    info.instance_init = instance_init;
    GType t = g_type_register_static(GST_TYPE_BIN, "VelmoraSystemAudioSrc", &info,
                                     static_cast<GTypeFlags>(0));
    g_once_init_leave(&type, t);
  }
  return type;
}

}  // namespace velmora::gst_elements
