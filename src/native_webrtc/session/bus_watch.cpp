// The bus watch's handler and its connection.
#include "native_webrtc/session/bus_watch.h"

#include <memory>
#include <utility>

#include <gst/gst.h>

#include "base/debug_text.h"
#include "base/gobject_ptr.h"
#include "base/gst_ptr.h"
#include "base/gst_text.h"
#include "native_webrtc/log.h"
#include "native_webrtc/session_record.h"

namespace velmora::native_webrtc {

namespace {

struct BusWatchData {
  NativeWebRTCState* state;
  std::string pipeline_name;
};

void on_bus_message(GstBus* /*bus*/, GstMessage* message, gpointer user_data) {
  auto* data = static_cast<BusWatchData*>(user_data);
  native_webrtc_bus_watch(*data->state, data->pipeline_name, message);
}

void free_bus_watch_data(gpointer user_data, GClosure* /*closure*/) {
  delete static_cast<BusWatchData*>(user_data);
}

std::string source_text(GstMessage* message) {
  return base::message_source_path(message).value_or("unknown");
}

std::string state_text(GstState state) {
  return base::gst_state_name(state);
}

json::Value optional_text(const base::GCharPtr& text) {
  return text ? json::Value(std::string(text.get())) : json::Value(nullptr);
}

std::optional<std::string_view> optional_view(const base::GCharPtr& text) {
  return text ? std::optional<std::string_view>(text.get()) : std::nullopt;
}

// The error or warning of `message`, with its optional debug text.
struct Report {
  std::string text;
  base::GCharPtr debug;
};

Report parse_report(GstMessage* message, bool is_error) {
  base::GErrorPtr error;
  base::GCharPtr debug;
  if (is_error) {
    gst_message_parse_error(message, base::out_ptr(error), base::out_ptr(debug));
  } else {
    gst_message_parse_warning(message, base::out_ptr(error), base::out_ptr(debug));
  }
  return Report{base::error_text(error, ""), std::move(debug)};
}

}  // namespace

unsigned long connect_bus_watch(GstBus* bus,
                                std::optional<std::string_view> detail,
                                NativeWebRTCState& state,
                                std::string pipeline_name) {
  // The watch joins the caller's thread-default context: made the global default here, the
  // one the runtime's main loop runs, whatever the calling thread pushed.
  g_main_context_push_thread_default(nullptr);
  gst_bus_add_signal_watch(bus);
  g_main_context_pop_thread_default(nullptr);
  std::string signal = "message";
  if (detail) {
    signal += "::" + std::string(*detail);
  }
  auto data = std::make_unique<BusWatchData>(BusWatchData{&state, std::move(pipeline_name)});
  return g_signal_connect_data(bus, signal.c_str(), G_CALLBACK(on_bus_message), data.release(),
                               free_bus_watch_data, GConnectFlags{});
}

void disconnect_bus_watch(GstElement* pipeline) {
  if (pipeline == nullptr) {
    return;
  }
  base::GstBusPtr bus(gst_element_get_bus(pipeline));
  if (!bus) {
    return;
  }
  guint removed =
      g_signal_handlers_disconnect_matched(bus.get(), G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                           reinterpret_cast<gpointer>(&on_bus_message), nullptr);
  // One signal watch was added per connection; the count keeps other watchers' watches.
  for (guint i = 0; i < removed; ++i) {
    gst_bus_remove_signal_watch(bus.get());
  }
}

void native_webrtc_bus_watch(NativeWebRTCState& state,
                             const std::string& pipeline_name,
                             GstMessage* message) {
  auto log = native_log();
  switch (GST_MESSAGE_TYPE(message)) {
  case GST_MESSAGE_EOS:
    log->info("[Native WebRTC][BusEOS] pipeline reached EOS");
    push_recent_event(state, "bus_eos", "Pipeline received EOS", json::Value::object());
    return;
  case GST_MESSAGE_ERROR: {
    std::string source = source_text(message);
    auto report = parse_report(message, true);
    log->error("[Native WebRTC][BusError] source={} error={} debug={}", source, report.text,
               base::debug_quoted(optional_view(report.debug)));
    record_session_error(state, "bus_error", report.text,
                         {{"source", source}, {"debug", optional_text(report.debug)}});
    return;
  }
  case GST_MESSAGE_WARNING: {
    std::string source = source_text(message);
    auto report = parse_report(message, false);
    log->warn("[Native WebRTC][BusWarning] source={} warning={} debug={}", source, report.text,
              base::debug_quoted(optional_view(report.debug)));
    push_recent_event(
        state, "bus_warning", "GStreamer bus warning",
        {{"source", source}, {"warning", report.text}, {"debug", optional_text(report.debug)}});
    return;
  }
  case GST_MESSAGE_STATE_CHANGED: {
    GstObject* source = GST_MESSAGE_SRC(message);
    if (source == nullptr || GST_OBJECT_NAME(source) == nullptr ||
        pipeline_name != GST_OBJECT_NAME(source)) {
      return;
    }
    GstState old_state = GST_STATE_VOID_PENDING;
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    gst_message_parse_state_changed(message, &old_state, &current, &pending);
    log->info("[Native WebRTC][BusState] {} -> {} (pending={})", state_text(old_state),
              state_text(current), state_text(pending));
    push_recent_event(state, "bus_state_changed", "Pipeline state changed",
                      {{"old", state_text(old_state)},
                       {"current", state_text(current)},
                       {"pending", state_text(pending)}});
    return;
  }
  default:
    return;
  }
}

}  // namespace velmora::native_webrtc
