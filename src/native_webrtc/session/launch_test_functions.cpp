// Test-hook entries of the launch step, the bus watch and the negotiation.
#include "native_webrtc/session/launch_test_functions.h"

#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gst/gst.h>

#include "base/gobject_ptr.h"
#include "gst_runtime/startup.h"
#include "native_webrtc/core_test_functions.h"
#include "native_webrtc/session/launch.h"
#include "native_webrtc/session/negotiation.h"
#include "native_webrtc/session/session.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/state.h"
#include "records/records/mirroring.h"

namespace velmora::native_webrtc {

namespace {

using Answer = std::expected<json::Value, std::string>;

// Set while emit_signal emits: a test's own emission is never muted.
thread_local bool emitting_for_test = false;

void stop_negotiation_needed(GstElement* webrtcbin, gpointer /*data*/) {
  if (!emitting_for_test) {
    g_signal_stop_emission_by_name(webrtcbin, "on-negotiation-needed");
  }
}

// Connects the stop above to every webrtcbin added while it is installed, ahead of the launch
// step's own handler: webrtcbin asks for negotiation by itself once it plays.
gboolean mute_added_webrtcbin(GSignalInvocationHint* /*hint*/,
                              guint count,
                              const GValue* values,
                              gpointer /*data*/) {
  if (count < 2 || !G_VALUE_HOLDS(&values[1], GST_TYPE_ELEMENT)) {
    return TRUE;
  }
  auto* element = GST_ELEMENT(g_value_get_object(&values[1]));
  GstElementFactory* factory = element != nullptr ? gst_element_get_factory(element) : nullptr;
  if (factory != nullptr &&
      g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "webrtcbin") == 0) {
    g_signal_connect(element, "on-negotiation-needed", G_CALLBACK(stop_negotiation_needed),
                     nullptr);
  }
  return TRUE;
}

// The launch step as the start runs it: the running lock held throughout, a fresh record.
// Options: bitrate_kbps, audio_enabled, sender_verbose_logs, session_id, layout, and
// mute_negotiation_needed (the session never sees webrtcbin's own signal).
Answer launch_text(NativeWebRTCState& state, const json::Value& args) {
  auto text = text_arg(args, 0);
  if (!text) {
    return std::unexpected(text.error());
  }
  json::Value options = value_arg(args, 1);
  if (!options.is_object()) {
    options = json::Value::object();
  }
  if (auto ready = gst::init_gstreamer_once(); !ready) {
    return std::unexpected(ready.error());
  }
  LaunchPlan plan;
  plan.pipeline_str = *text;
  plan.effective.bitrate_kbps = options.value("bitrate_kbps", 2500U);
  plan.effective.audio_enabled = options.value("audio_enabled", false);
  plan.requested = plan.effective;
  plan.session_id = options.value("session_id", std::string("test-session"));
  plan.selected_encoder = options.value("selected_encoder", std::string("x264enc"));
  plan.sender_verbose_logs = options.value("sender_verbose_logs", false);
  plan.layout = options.value("layout", json::Value::object());
  auto running = state.running.lock();
  if (!running) {
    return std::unexpected(running.error());
  }
  **running = true;
  reset_session_record(state, plan.session_id, plan.requested);
  gulong hook = 0;
  guint element_added = 0;
  if (options.value("mute_negotiation_needed", false)) {
    element_added = g_signal_lookup("element-added", GST_TYPE_BIN);
    hook = g_signal_add_emission_hook(element_added, 0, mute_added_webrtcbin, nullptr, nullptr);
  }
  auto launched = launch_native_pipeline(state, **running, std::move(plan));
  if (hook != 0) {
    g_signal_remove_emission_hook(element_added, hook);
  }
  return json::Value{{"error", launched ? json::Value(nullptr) : json::Value(launched.error())},
                     {"running", **running}};
}

GstState state_named(const std::string& name) {
  if (name == "Null") {
    return GST_STATE_NULL;
  }
  if (name == "Ready") {
    return GST_STATE_READY;
  }
  if (name == "Paused") {
    return GST_STATE_PAUSED;
  }
  if (name == "Playing") {
    return GST_STATE_PLAYING;
  }
  return GST_STATE_VOID_PENDING;
}

// kind: "eos", "error", "warning", "qos", "tag", "latency", "element" or "state_changed" (text
// "Old,New,Pending" by state name); text and debug fill errors and warnings.
std::expected<GstMessage*, std::string> make_message(GstElement* source,
                                                     const std::string& kind,
                                                     const std::string& text,
                                                     const json::Value& debug) {
  GstObject* object = GST_OBJECT(source);
  base::GCharPtr debug_text(debug.is_string() ? g_strdup(debug.get<std::string>().c_str())
                                              : nullptr);
  if (kind == "eos") {
    return gst_message_new_eos(object);
  }
  if (kind == "error" || kind == "warning") {
    base::GErrorPtr error(
        g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, text.c_str()));
    return kind == "error" ? gst_message_new_error(object, error.get(), debug_text.get())
                           : gst_message_new_warning(object, error.get(), debug_text.get());
  }
  if (kind == "qos") {
    return gst_message_new_qos(object, TRUE, 0, 0, 0, 0);
  }
  if (kind == "tag") {
    return gst_message_new_tag(object, gst_tag_list_new(GST_TAG_TITLE, text.c_str(), nullptr));
  }
  if (kind == "latency") {
    return gst_message_new_latency(object);
  }
  if (kind == "element") {
    return gst_message_new_element(object, gst_structure_new_empty("velmora-test"));
  }
  if (kind == "state_changed") {
    auto first = text.find(',');
    auto second = first == std::string::npos ? first : text.find(',', first + 1);
    if (second == std::string::npos) {
      return std::unexpected(std::string("state_changed text must be Old,New,Pending"));
    }
    return gst_message_new_state_changed(object, state_named(text.substr(0, first)),
                                         state_named(text.substr(first + 1, second - first - 1)),
                                         state_named(text.substr(second + 1)));
  }
  return std::unexpected("unknown message kind " + kind);
}

gboolean signal_drained(gpointer data) {
  static_cast<std::promise<void>*>(data)->set_value();
  return G_SOURCE_REMOVE;
}

// Posts on the element, then waits until the default context has idled past the bus watch:
// an idle source runs only after the watch, which is ready at a higher priority, dispatched.
Answer post_bus_message(NativeWebRTCState& state, const json::Value& args) {
  auto element = element_arg(state, args, 0);
  if (!element) {
    return std::unexpected(element.error());
  }
  auto kind = text_arg(args, 1);
  if (!kind) {
    return std::unexpected(kind.error());
  }
  auto text = text_arg(args, 2);
  std::string body = text ? *text : std::string();
  auto message = make_message(element->get(), *kind, body, value_arg(args, 3));
  if (!message) {
    return std::unexpected(message.error());
  }
  gst_element_post_message(element->get(), *message);
  auto drained = std::make_unique<std::promise<void>>();
  auto done = drained->get_future();
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT_IDLE, signal_drained, drained.get(),
                             nullptr);
  if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // The context still owns the pointer; keep it alive rather than let the idle free it.
    (void)drained.release();
    return std::unexpected(std::string("the main loop did not run within 5 s"));
  }
  return nullptr;
}

// An action or signal without arguments and without a return value.
Answer emit_signal(NativeWebRTCState& state, const json::Value& args) {
  auto element = element_arg(state, args, 0);
  if (!element) {
    return std::unexpected(element.error());
  }
  auto signal = text_arg(args, 1);
  if (!signal) {
    return std::unexpected(signal.error());
  }
  if (g_signal_lookup(signal->c_str(), G_OBJECT_TYPE(element->get())) == 0) {
    return std::unexpected("no signal " + *signal);
  }
  emitting_for_test = true;
  g_signal_emit_by_name(element->get(), signal->c_str());
  emitting_for_test = false;
  return nullptr;
}

Answer set_running(NativeWebRTCState& state, const json::Value& args) {
  auto value = bool_arg(args, 0);
  if (!value) {
    return std::unexpected(value.error());
  }
  auto running = state.running.lock();
  if (!running) {
    return std::unexpected(running.error());
  }
  **running = *value;
  return nullptr;
}

// The fallback run to its end on a context of its own, armed 800 ms before now: its decision
// is made before the answer.
Answer run_fallback_now(NativeWebRTCState& state, const json::Value& /*args*/) {
  boost::asio::io_context context;
  boost::asio::co_spawn(
      context,
      run_negotiation_timeout_fallback(state, state.clock.monotonic_now() - kNegotiationTimeout),
      boost::asio::detached);
  context.run();
  return nullptr;
}

Answer ice_candidate(NativeWebRTCState& state, const json::Value& args) {
  auto index = u32_arg(args, 0);
  if (!index) {
    return std::unexpected(index.error());
  }
  auto line = text_arg(args, 1);
  if (!line) {
    return std::unexpected(line.error());
  }
  on_ice_candidate(state, *index, *line);
  return nullptr;
}

}  // namespace

void add_launch_test_functions(TestFunctions& functions) {
  functions["launch_native_pipeline"] = launch_text;
  functions["post_bus_message"] = post_bus_message;
  functions["emit_signal"] = emit_signal;
  functions["set_running"] = set_running;
  functions["run_negotiation_timeout_fallback"] = run_fallback_now;
  functions["on_ice_candidate"] = ice_candidate;
  functions["launch_pacing_rate_bps"] = [](NativeWebRTCState&, const json::Value& args) -> Answer {
    auto kbps = u32_arg(args, 0);
    if (!kbps) {
      return std::unexpected(kbps.error());
    }
    return launch_pacing_rate_bps(*kbps);
  };
}

}  // namespace velmora::native_webrtc
