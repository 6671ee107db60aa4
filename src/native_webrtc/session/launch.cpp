// Launch and wiring of the session's pipeline, in the order the start depends on: the bus
// watch before playing, the stores after playing, the tasks last.
#include "native_webrtc/session/launch.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include <gst/gst.h>

#include "base/gobject_ptr.h"
#include "base/gst_catch_up.h"
#include "native_webrtc/debug_snapshot.h"
#include "native_webrtc/fit_layout.h"
#include "native_webrtc/flow_probe.h"
#include "native_webrtc/keyframe.h"
#include "native_webrtc/log.h"
#include "native_webrtc/pacer.h"
#include "native_webrtc/preencode_snapshot.h"
#include "native_webrtc/probes.h"
#include "native_webrtc/session/bus_watch.h"
#include "native_webrtc/session/negotiation.h"
#include "native_webrtc/session/session.h"
#include "native_webrtc/session/session_handlers.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/signalling.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

constexpr auto kOverrunLookBack = std::chrono::seconds(10);

using ElementPtr = base::GstPtr<GstElement>;

ElementPtr find_element(GstElement* pipeline, const char* name) {
  return ElementPtr(gst_bin_get_by_name(GST_BIN(pipeline), name));
}

// A failed or displaced pipeline stops its threads before its last reference goes, and its bus
// watch leaves the main loop's context with it.
void retire_pipeline(ElementPtr pipeline) {
  if (!pipeline) {
    return;
  }
  disconnect_bus_watch(pipeline.get());
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

std::string fingerprint_text(const std::optional<json::Value>& value) {
  if (!value) {
    return "null";
  }
  try {
    return json::write_compact(*value);
  } catch (const std::exception&) {
    return "{}";
  }
}

void log_fingerprints(NativeWebRTCState& state, const json::Value& source_binding) {
  auto log = native_log();
  if (!log->should_log(spdlog::level::info)) {
    return;
  }
  std::optional<json::Value> host;
  if (auto record = state.debug_snapshot.lock()) {
    host = (*record)->host_fingerprint;
  }
  log->info("[Native WebRTC][Fingerprint] host={}", fingerprint_text(host));
  std::optional<json::Value> monitors;
  if (auto record = state.debug_snapshot.lock()) {
    monitors = (*record)->monitor_inventory;
  }
  log->info("[Native WebRTC][Fingerprint] monitors={}", fingerprint_text(monitors));
  log->info("[Native WebRTC][Fingerprint] source={}", fingerprint_text(source_binding));
}

void on_video_input_overrun_signal(GstElement* queue, gpointer data) {
  on_video_input_overrun(*static_cast<VideoInputOverrunContext*>(data), queue);
}

void on_rtp_queue_overrun_signal(GstElement* queue, gpointer data) {
  on_rtp_queue_overrun(*static_cast<OverrunHandlerContext*>(data), queue);
}

template <class T>
void delete_closure_data(gpointer data, GClosure* /*closure*/) {
  delete static_cast<T*>(data);
}

template <class T>
void delete_probe_data(gpointer data) {
  delete static_cast<T*>(data);
}

GstPadProbeReturn fit_source_caps_probe(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer data) {
  return on_fit_source_caps(*static_cast<FitSourceCapsContext*>(data), info);
}

GstPadProbeReturn fit_comp_sink_caps_probe(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  return on_fit_comp_sink_caps(*static_cast<NativeWebRTCState*>(data), pad, info);
}

// Output more than a few frames behind the newest input is dropped (see base/gst_catch_up.h).
constexpr GstClockTime kCompositorLagLimit = 100 * GST_MSECOND;

// The pad of that name among the element's pads (request pads included), or null.
base::GstPtr<GstPad> find_pad(GstElement* element, const char* name) {
  base::GstPtr<GstPad> found;
  GST_OBJECT_LOCK(element);
  for (GList* item = GST_ELEMENT_PADS(element); item != nullptr; item = item->next) {
    auto* pad = GST_PAD(item->data);
    if (g_strcmp0(GST_OBJECT_NAME(pad), name) == 0) {
      found.reset(GST_PAD(gst_object_ref(pad)));
      break;
    }
  }
  GST_OBJECT_UNLOCK(element);
  return found;
}

void attach_overrun_handlers(NativeWebRTCState& state, GstElement* pipeline) {
  auto start = state.clock.monotonic_now() - kOverrunLookBack;
  if (auto queue = find_element(pipeline, "video_input_queue")) {
    g_signal_connect_data(queue.get(), "overrun", G_CALLBACK(on_video_input_overrun_signal),
                          new VideoInputOverrunContext{state, Locked<Monotonic>(start)},
                          delete_closure_data<VideoInputOverrunContext>, GConnectFlags{});
  }
  if (auto queue = find_element(pipeline, "rtp_output_queue")) {
    g_signal_connect_data(queue.get(), "overrun", G_CALLBACK(on_rtp_queue_overrun_signal),
                          new OverrunHandlerContext(state, start, pipeline, queue.get()),
                          delete_closure_data<OverrunHandlerContext>, GConnectFlags{});
  }
}

void attach_caps_probes(NativeWebRTCState& state, GstElement* pipeline) {
  if (auto queue = find_element(pipeline, "video_input_queue")) {
    if (auto pad = find_pad(queue.get(), "src")) {
      gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, fit_source_caps_probe,
                        new FitSourceCapsContext(state, pipeline),
                        delete_probe_data<FitSourceCapsContext>);
    }
  }
  if (auto compositor = find_element(pipeline, "fit_comp")) {
    if (auto pad = find_pad(compositor.get(), "sink_0")) {
      gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, fit_comp_sink_caps_probe,
                        &state, nullptr);
      if (auto out = find_pad(compositor.get(), "src")) {
        base::drop_output_lagging_input(pad.get(), out.get(), kCompositorLagLimit);
      }
    }
  }
}

struct FlowProbeSpec {
  const char* element;
  const char* kind;
  const char* message;
};

constexpr FlowProbeSpec kFlowProbes[] = {
    {"sender_preenc_probe", "preenc", "Failed to attach sender pre-encode probe"},
    {"sender_encoded_probe", "encoded", "Failed to attach sender encoded probe"},
    {"sender_rtp_probe", "rtp", "Failed to attach sender RTP probe"},
};

void attach_flow_probes(NativeWebRTCState& state,
                        GstElement* pipeline,
                        const std::shared_ptr<SenderFlowCounters>& counters) {
  for (const auto& probe : kFlowProbes) {
    auto attached = attach_sender_flow_probe(state, pipeline, counters, probe.element, probe.kind);
    if (attached) {
      continue;
    }
    native_log()->warn("[Native WebRTC][SenderFlow] failed to attach {} probe: {}", probe.kind,
                       attached.error());
    push_recent_event(state, "sender_flow_probe_attach_failed", probe.message,
                      {{"element", probe.element}, {"error", attached.error()}});
  }
}

void spawn_task(NativeWebRTCState& state, boost::asio::awaitable<void> task, std::string name) {
  if (state.deps.spawn) {
    state.deps.spawn(std::move(task), std::move(name));
  }
}

// The failure path: `running` first, then the record, then the export.
std::unexpected<std::string> fail_start(NativeWebRTCState& state,
                                        bool& running,
                                        std::string message,
                                        json::Value data,
                                        std::string answer) {
  running = false;
  record_session_error(state, "start_failed", std::move(message), std::move(data));
  auto_export_debug_snapshot(state, "start_failed");
  return std::unexpected(std::move(answer));
}

}  // namespace

double launch_pacing_rate_bps(std::uint32_t bitrate_kbps) {
  std::uint64_t sum = std::min<std::uint64_t>(std::uint64_t{bitrate_kbps} + 300, UINT32_MAX);
  return 1.5 * static_cast<double>(sum) * 1000.0;
}

std::expected<base::GstPtr<GstElement>, LaunchFailure>
parse_launch_guarded(const std::string& pipeline_str) {
  constexpr const char* kPrefix = "gst_parse_launch failed unexpectedly: ";
  // Before initialisation the parser aborts the process, which no handler can catch.
  if (!gst_is_initialized()) {
    return std::unexpected(LaunchFailure{
        .panicked = true, .message = std::string(kPrefix) + "GStreamer is not initialized"});
  }
  try {
    base::GErrorPtr error;
    GstElement* launched = gst_parse_launch(pipeline_str.c_str(), base::out_ptr(error));
    ElementPtr element(launched != nullptr ? GST_ELEMENT(gst_object_ref_sink(launched)) : nullptr);
    if (error) {
      // A partial element of a parse error goes with `element` here.
      return std::unexpected(LaunchFailure{.panicked = false,
                                           .message = "Failed to parse pipeline: " +
                                                      base::error_text(error, "unknown error")});
    }
    if (!element) {
      return std::unexpected(
          LaunchFailure{.panicked = false, .message = "Failed to parse pipeline: no element"});
    }
    return element;
  } catch (...) {
    return std::unexpected(LaunchFailure{
        .panicked = true, .message = kPrefix + caught_failure_text(std::current_exception())});
  }
}

std::expected<void, std::string>
launch_native_pipeline(NativeWebRTCState& state, bool& running, LaunchPlan plan) {
  log_fingerprints(state, plan.source_binding);

  auto launched = parse_launch_guarded(plan.pipeline_str);
  if (!launched) {
    if (launched.error().panicked) {
      running = false;
      record_session_error(state, "parse_launch_panic", launched.error().message,
                           {{"pipeline_str", plan.pipeline_str}});
      auto_export_debug_snapshot(state, "parse_launch_panic");
      native_log()->error("[Native WebRTC][ParseLaunchPanic] {}", launched.error().message);
      return std::unexpected(launched.error().message);
    }
    return fail_start(state, running, launched.error().message,
                      {{"pipeline_str", plan.pipeline_str}}, launched.error().message);
  }
  ElementPtr pipeline = std::move(*launched);
  if (!GST_IS_PIPELINE(pipeline.get())) {
    std::string type = G_OBJECT_TYPE_NAME(pipeline.get());
    pipeline.reset();
    return fail_start(state, running,
                      "Parsed launch result is a " + type + ", which is not a pipeline",
                      {{"pipeline_str", plan.pipeline_str}}, "Failed to cast to Pipeline");
  }
  GstElement* raw = pipeline.get();

  const std::string pipeline_name = base::take_string(gst_object_get_name(GST_OBJECT(raw)));
  push_recent_event(state, "post_parse_launch",
                    "Parsed the launch description and confirmed the result is a pipeline",
                    {{"pipeline_name", pipeline_name}});
  auto_export_debug_snapshot(state, "post_parse_launch");

  base::GstBusPtr bus(gst_element_get_bus(raw));
  attach_preencode_snapshot_tap(raw, plan.snapshot_path);
  attach_overrun_handlers(state, raw);
  attach_caps_probes(state, raw);
  if (bus) {
    connect_bus_watch(bus.get(), std::nullopt, state, pipeline_name);
  }

  ElementPtr webrtcbin = find_element(raw, "webrtc");
  if (!webrtcbin) {
    retire_pipeline(std::move(pipeline));
    return fail_start(state, running, "Failed to find webrtcbin in pipeline",
                      {{"pipeline_name", pipeline_name}}, "Failed to find webrtcbin in pipeline");
  }
  push_recent_event(
      state, "post_find_webrtcbin", "Located webrtcbin element in parsed pipeline",
      {{"pipeline_name", pipeline_name},
       {"webrtc_name", base::take_string(gst_object_get_name(GST_OBJECT(webrtcbin.get())))}});
  auto_export_debug_snapshot(state, "post_find_webrtcbin");

  auto counters = state.sender_flow_counters;
  install_rtp_pacer_probe(raw, launch_pacing_rate_bps(plan.effective.bitrate_kbps));
  attach_flow_probes(state, raw, counters);
  if (plan.sender_verbose_logs) {
    spawn_task(state, run_sender_flow_log_task(state, pipeline_name, counters),
               "native-webrtc-sender-flow-log");
  }
  connect_webrtcbin_signals(state, webrtcbin.get());

  push_recent_event(state, "pre_set_playing", "About to set Native WebRTC pipeline to Playing",
                    {{"pipeline_name", pipeline_name},
                     {"audio_enabled", plan.requested.audio_enabled},
                     {"selected_encoder", plan.selected_encoder}});
  auto_export_debug_snapshot(state, "pre_set_playing");

  if (gst_element_set_state(raw, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    retire_pipeline(std::move(pipeline));
    std::string message = "Failed to set pipeline to Playing: Element failed to change its state";
    return fail_start(state, running, message, {{"pipeline_name", pipeline_name}}, message);
  }
  push_recent_event(state, "pipeline_started", "Pipeline set to Playing",
                    {{"pipeline_name", pipeline_name}});
  auto_export_debug_snapshot(state, "pipeline_started");

  json::Value keyframe =
      request_encoder_keyframe(state, raw, "initial_layout", false, false, false);
  emit_native_webrtc_debug(state, "B", "native_webrtc:start_native_webrtc:layout",
                           "[DEBUG] initial fit layout applied",
                           {{"layout", plan.layout}, {"keyframe_request", keyframe}});
  if (plan.layout.is_object() && plan.layout.contains("metrics")) {
    log_fit_layout("StartLayout", plan.layout["metrics"]);
    log_segment_runtime("StartLayout", plan.layout);
  }
  push_recent_event(state, "layout_applied", "Initial layout applied",
                    {{"layout", plan.layout}, {"keyframe_request", keyframe}});

  // Displaced pipelines are stopped only after both locks are released: their handlers may
  // wait for these locks while set to NULL.
  ElementPtr displaced;
  {
    auto pipeline_slot = state.pipeline.lock();
    auto webrtc_slot = state.webrtcbin.lock();
    if (pipeline_slot) {
      displaced = std::exchange(**pipeline_slot, std::move(pipeline));
    }
    if (webrtc_slot) {
      **webrtc_slot = std::move(webrtcbin);
    }
    if (auto config = state.config.lock()) {
      **config = plan.effective;
    }
    push_recent_event(state, "runtime_probe_started", "Native WebRTC runtime probe started",
                      {{"session_id", plan.session_id},
                       {"interval_ms", 2000},
                       {"stats_interval_ticks", 3},
                       {"sender_verbose_logs_enabled", plan.sender_verbose_logs}});
    spawn_native_webrtc_task(state, plan.session_id, plan.sender_verbose_logs);
    push_recent_event(state, "window_geometry_watch_started",
                      "Native WebRTC window geometry watch started",
                      {{"session_id", plan.session_id}, {"interval_ms", 350}});
    spawn_task(state, run_window_geometry_watch(state, plan.session_id),
               "native-webrtc-window-geometry");
    spawn_negotiation_timeout_fallback(state);
  }
  if (pipeline) {
    // The slot's lock was poisoned: the new pipeline cannot be stored, so it does not outlive
    // this call running.
    retire_pipeline(std::move(pipeline));
  }
  retire_pipeline(std::move(displaced));
  return {};
}

}  // namespace velmora::native_webrtc
