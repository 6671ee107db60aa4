// The two elements: a caps-relabelling pass-through transform (one type per direction) and a
// bin of a capture source and the relabeller with the properties the launch texts set.
#include "platform/gst_elements/d3d11_capture_src.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <gst/base/gstbasetransform.h>
#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include "base/gst_ptr.h"
#include "platform/gst_elements/detail/monitor_rect.h"
#include "platform/host_query/host_query.h"

namespace velmora::gst_elements {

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
                                        "velmoracast");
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

// --- the window source ----------------------------------------------------------------------
// Window capture on its own XCB connection, whose errors come back as replies: ximagesrc's Xlib
// ends the process when its window is destroyed, and a captured window may close at any time.
// A resized window gets new caps; a closed one ends the stream with an error, as the Windows
// element does; one that cannot be read for a while shows its last picture.

constexpr const char* kWindowNotFound = "Selected window was not found";
constexpr const char* kWindowClosed = "Selected window is no longer available";

// A shared-memory segment the X server writes the window's pictures into, grown as needed.
struct SharedImage {
  bool usable;  // the server offers MIT-SHM and attached our first segment
  xcb_shm_seg_t segment;
  void* address;
  gsize capacity;
};

struct WindowSrc {
  GstPushSrc parent;
  xcb_connection_t* connection;
  SharedImage shared;
  guint64 window;
  gint width;
  gint height;
  gint fps_n;
  gint fps_d;
  guint64 frames;
  GstBuffer* last;  // the latest picture, shown again while the window cannot be read
  GstClockID wait;
};

struct WindowSrcClass {
  GstPushSrcClass parent_class;
};

gpointer window_parent_class = nullptr;

WindowSrc* window_of(gpointer object) {
  return reinterpret_cast<WindowSrc*>(object);
}

// The window's size now; false once it is gone.
bool window_geometry(WindowSrc* self, gint& width, gint& height) {
  if (self->connection == nullptr) {
    return false;
  }
  auto cookie = xcb_get_geometry(self->connection, static_cast<xcb_drawable_t>(self->window));
  xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(self->connection, cookie, nullptr);
  if (reply == nullptr) {
    return false;
  }
  width = reply->width;
  height = reply->height;
  std::free(reply);
  return width > 0 && height > 0;
}

GstCaps* window_caps(gint width, gint height, gint fps_n, gint fps_d) {
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width",
                                      G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                      "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  if (fps_n > 0) {
    gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, fps_n, fps_d, nullptr);
  } else {
    gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION_RANGE, 1, G_MAXINT, G_MAXINT, 1,
                        nullptr);
  }
  return caps;
}

void release_shared(WindowSrc* self) {
  if (self->shared.address != nullptr) {
    xcb_shm_detach(self->connection, self->shared.segment);
    ::shmdt(self->shared.address);
    self->shared.address = nullptr;
  }
  self->shared.capacity = 0;
}

// A segment of at least `size` bytes attached to the server; false when MIT-SHM cannot serve,
// and from then on for this connection.
bool reserve_shared(WindowSrc* self, gsize size) {
  if (!self->shared.usable) {
    return false;
  }
  if (self->shared.capacity >= size) {
    return true;
  }
  release_shared(self);
  const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  void* address = id >= 0 ? ::shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
  if (address == reinterpret_cast<void*>(-1)) {
    if (id >= 0) {
      ::shmctl(id, IPC_RMID, nullptr);
    }
    self->shared.usable = false;
    return false;
  }
  const xcb_shm_seg_t segment = xcb_generate_id(self->connection);
  xcb_generic_error_t* error = xcb_request_check(
      self->connection,
      xcb_shm_attach_checked(self->connection, segment, static_cast<std::uint32_t>(id), 0));
  // Attached (or refused): the segment goes once both sides have let go of it.
  ::shmctl(id, IPC_RMID, nullptr);
  if (error != nullptr) {
    std::free(error);
    ::shmdt(address);
    self->shared.usable = false;
    return false;
  }
  self->shared.segment = segment;
  self->shared.address = address;
  self->shared.capacity = size;
  return true;
}

gboolean window_start(GstBaseSrc* src) {
  auto* self = window_of(src);
  self->connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(self->connection) != 0) {
    xcb_disconnect(self->connection);
    self->connection = nullptr;
    GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("Could not open the X display"), (nullptr));
    return FALSE;
  }
  gint width = 0;
  gint height = 0;
  if (!window_geometry(self, width, height)) {
    xcb_disconnect(self->connection);
    self->connection = nullptr;
    GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("%s", kWindowNotFound),
                      ("window 0x%" G_GINT64_MODIFIER "x", self->window));
    return FALSE;
  }
  self->width = width;
  self->height = height;
  self->frames = 0;
  xcb_shm_query_version_reply_t* shm = xcb_shm_query_version_reply(
      self->connection, xcb_shm_query_version(self->connection), nullptr);
  self->shared = SharedImage{shm != nullptr, 0, nullptr, 0};
  std::free(shm);
  return TRUE;
}

gboolean window_stop(GstBaseSrc* src) {
  auto* self = window_of(src);
  gst_clear_buffer(&self->last);
  if (self->connection != nullptr) {
    release_shared(self);
    xcb_disconnect(self->connection);
    self->connection = nullptr;
  }
  return TRUE;
}

GstCaps* window_get_caps(GstBaseSrc* src, GstCaps* filter) {
  auto* self = window_of(src);
  if (self->width <= 0) {
    return gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(src));
  }
  GstCaps* caps = window_caps(self->width, self->height, 0, 1);
  if (filter != nullptr) {
    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = both;
  }
  return caps;
}

GstCaps* window_fixate(GstBaseSrc* src, GstCaps* caps) {
  caps = gst_caps_make_writable(caps);
  gst_structure_fixate_field_nearest_fraction(gst_caps_get_structure(caps, 0), "framerate", 30, 1);
  return GST_BASE_SRC_CLASS(window_parent_class)->fixate(src, caps);
}

gboolean window_set_caps(GstBaseSrc* src, GstCaps* caps) {
  auto* self = window_of(src);
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  gint fps_n = 0;
  gint fps_d = 1;
  if (!gst_structure_get_fraction(s, "framerate", &fps_n, &fps_d) || fps_n <= 0) {
    return FALSE;
  }
  GST_OBJECT_LOCK(src);
  self->fps_n = fps_n;
  self->fps_d = fps_d;
  GST_OBJECT_UNLOCK(src);
  return TRUE;
}

gboolean window_unlock(GstBaseSrc* src) {
  auto* self = window_of(src);
  GST_OBJECT_LOCK(src);
  if (self->wait != nullptr) {
    gst_clock_id_unschedule(self->wait);
  }
  GST_OBJECT_UNLOCK(src);
  return TRUE;
}

// Waits for frame `self->frames`'s time on the element's clock; false when unlocked.
bool wait_for_frame(WindowSrc* self, GstClockTime at) {
  GST_OBJECT_LOCK(self);
  GstClock* clock = GST_ELEMENT_CLOCK(self);
  if (clock == nullptr) {
    GST_OBJECT_UNLOCK(self);
    return true;
  }
  self->wait = gst_clock_new_single_shot_id(clock, GST_ELEMENT_CAST(self)->base_time + at);
  GST_OBJECT_UNLOCK(self);
  GstClockReturn waited = gst_clock_id_wait(self->wait, nullptr);
  GST_OBJECT_LOCK(self);
  gst_clock_id_unref(self->wait);
  self->wait = nullptr;
  GST_OBJECT_UNLOCK(self);
  return waited != GST_CLOCK_UNSCHEDULED;
}

// The window's picture; null once the window is gone. Through shared memory where the server
// offers it, which spares the picture's trip through the socket.
GstBuffer* grab_window(WindowSrc* self) {
  const auto drawable = static_cast<xcb_drawable_t>(self->window);
  const auto width = static_cast<std::uint16_t>(self->width);
  const auto height = static_cast<std::uint16_t>(self->height);
  const gsize size = static_cast<gsize>(self->width) * static_cast<gsize>(self->height) * 4;
  if (reserve_shared(self, size)) {
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
        self->connection,
        xcb_shm_get_image(self->connection, drawable, 0, 0, width, height, ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, self->shared.segment, 0),
        nullptr);
    if (reply == nullptr) {
      return nullptr;
    }
    GstBuffer* buffer =
        reply->size == size ? gst_buffer_new_memdup(self->shared.address, size) : nullptr;
    std::free(reply);
    return buffer;
  }
  xcb_get_image_reply_t* reply =
      xcb_get_image_reply(self->connection,
                          xcb_get_image(self->connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, 0, 0,
                                        width, height, ~0u),
                          nullptr);
  if (reply == nullptr) {
    return nullptr;
  }
  GstBuffer* buffer = nullptr;
  if (static_cast<gsize>(xcb_get_image_data_length(reply)) == size) {
    buffer = gst_buffer_new_memdup(xcb_get_image_data(reply), size);
  }
  std::free(reply);
  return buffer;
}

GstFlowReturn window_create(GstPushSrc* src, GstBuffer** out) {
  auto* self = window_of(src);
  GST_OBJECT_LOCK(src);
  const gint fps_n = self->fps_n;
  const gint fps_d = self->fps_d;
  GST_OBJECT_UNLOCK(src);
  if (fps_n <= 0) {
    return GST_FLOW_NOT_NEGOTIATED;
  }
  const GstClockTime duration = gst_util_uint64_scale_int(GST_SECOND, fps_d, fps_n);
  const GstClockTime at = self->frames * duration;
  if (!wait_for_frame(self, at)) {
    return GST_FLOW_FLUSHING;
  }
  gint width = 0;
  gint height = 0;
  if (!window_geometry(self, width, height)) {
    // Gone. The stream ends after the error, so the error stays the last word on the bus (a
    // flow error would add a generic one).
    GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("%s", kWindowClosed),
                      ("window 0x%" G_GINT64_MODIFIER "x closed", self->window));
    return GST_FLOW_EOS;
  }
  if (width != self->width || height != self->height) {
    self->width = width;
    self->height = height;
    gst_clear_buffer(&self->last);
    base::GstCapsPtr caps(window_caps(width, height, fps_n, fps_d));
    if (!gst_base_src_set_caps(GST_BASE_SRC(src), caps.get())) {
      return GST_FLOW_NOT_NEGOTIATED;
    }
  }
  // A window that exists but cannot be read (unmapped, minimised) shows its last picture, or
  // black before it had one.
  GstBuffer* frame = grab_window(self);
  if (frame == nullptr && self->last != nullptr) {
    frame = gst_buffer_copy(self->last);
  }
  if (frame == nullptr) {
    const gsize size = static_cast<gsize>(self->width) * static_cast<gsize>(self->height) * 4;
    frame = gst_buffer_new_allocate(nullptr, size, nullptr);
    gst_buffer_memset(frame, 0, 0, size);
  }
  gst_buffer_replace(&self->last, frame);
  GST_BUFFER_PTS(frame) = at;
  GST_BUFFER_DURATION(frame) = duration;
  self->frames += 1;
  *out = frame;
  return GST_FLOW_OK;
}

GstStaticPadTemplate window_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw, format=(string)BGRx"));

void window_class_init(gpointer klass, gpointer) {
  window_parent_class = g_type_class_peek_parent(klass);
  auto* base = GST_BASE_SRC_CLASS(klass);
  base->start = window_start;
  base->stop = window_stop;
  base->get_caps = window_get_caps;
  base->fixate = window_fixate;
  base->set_caps = window_set_caps;
  base->unlock = window_unlock;
  GST_PUSH_SRC_CLASS(klass)->create = window_create;
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &window_template);
  gst_element_class_set_static_metadata(element, "X window capture stand-in", "Source/Video",
                                        "Captures one X window", "velmoracast");
}

void window_instance_init(GTypeInstance* instance, gpointer) {
  auto* self = window_of(instance);
  self->connection = nullptr;
  self->shared = SharedImage{false, 0, nullptr, 0};
  self->window = 0;
  self->width = 0;
  self->height = 0;
  self->fps_n = 0;
  self->fps_d = 1;
  self->frames = 0;
  self->last = nullptr;
  self->wait = nullptr;
  gst_base_src_set_live(GST_BASE_SRC(instance), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(instance), GST_FORMAT_TIME);
}

GType window_type() {
  static GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(WindowSrcClass);
    info.class_init = window_class_init;
    info.instance_size = sizeof(WindowSrc);
    info.instance_init = window_instance_init;
    return g_type_register_static(GST_TYPE_PUSH_SRC, "VelmoraD3D11WindowSrc", &info,
                                  static_cast<GTypeFlags>(0));
  }();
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

// The window source takes ximagesrc's place once, keeping the settings made on it.
void capture_window(CaptureSrc* self) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(self->capture, window_type())) {
    window_of(self->capture)->window = self->window_handle;
    return;
  }
  gboolean do_timestamp = FALSE;
  gint num_buffers = -1;
  g_object_get(self->capture, "do-timestamp", &do_timestamp, "num-buffers", &num_buffers, nullptr);
  GstBin* bin = GST_BIN(self);
  base::GstPtr<GstElement> upload(gst_bin_get_by_name(bin, "upload"));
  gst_element_unlink(self->capture, upload.get());
  gst_bin_remove(bin, self->capture);
  self->capture = GST_ELEMENT(g_object_new(window_type(), "name", "capture", "do-timestamp",
                                           do_timestamp, "num-buffers", num_buffers, nullptr));
  window_of(self->capture)->window = self->window_handle;
  gst_bin_add(bin, self->capture);
  gst_element_link(self->capture, upload.get());
}

// The window by its X id, else the monitor by RandR handle, else by index; an unknown monitor
// captures the whole screen.
void aim_capture(CaptureSrc* self) {
  if (self->window_handle != 0) {
    capture_window(self);
    return;
  }
  auto monitors = host_query::host().list_monitors();
  const host_query::MonitorInfo* chosen = nullptr;
  for (std::size_t i = 0; monitors && i < monitors->size(); ++i) {
    const auto& m = (*monitors)[i];
    if (self->monitor_handle != 0 ? m.handle == self->monitor_handle
                                  : static_cast<gint>(i) == self->monitor_index) {
      chosen = &m;
      break;
    }
  }
  detail::aim_at_monitor(self->capture, chosen);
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
    // The window source draws no pointer.
    if (self->capture != nullptr &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(self->capture), inner) != nullptr) {
      g_object_set_property(G_OBJECT(self->capture), inner, value);
    }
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
    if (self->capture != nullptr &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(self->capture), inner) != nullptr) {
      g_object_get_property(G_OBJECT(self->capture), inner, value);
    }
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
    if (capture_of(element)->capture == nullptr) {
      GST_ELEMENT_ERROR(element, CORE, MISSING_PLUGIN, ("ximagesrc is not available"),
                        ("d3d11screencapturesrc needs ximagesrc from gst-plugins-good"));
      return GST_STATE_CHANGE_FAILURE;
    }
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
                                        "Source/Video", "Captures the X display", "velmoracast");
}

void capture_instance_init(GTypeInstance* instance, gpointer) {
  auto* self = capture_of(instance);
  self->monitor_index = 0;
  self->monitor_handle = 0;
  self->window_handle = 0;
  self->capture_api = 0;
  GstBin* bin = GST_BIN(instance);
  GstElement* upload = GST_ELEMENT(g_object_new(upload_type(), "name", "upload", nullptr));
  gst_bin_add(bin, upload);
  self->capture = gst_element_factory_make("ximagesrc", "capture");
  if (self->capture != nullptr) {
    g_object_set(self->capture, "use-damage", FALSE, "show-pointer", FALSE, nullptr);
    gst_bin_add(bin, self->capture);
    gst_element_link(self->capture, upload);
  }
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

}  // namespace

GType d3d11_capture_src_get_type() {
  return capture_type();
}

GType d3d11_download_get_type() {
  return download_type();
}

}  // namespace velmora::gst_elements
