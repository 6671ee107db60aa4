// The session's handlers and tasks.
#include "native_webrtc/session/session_handlers.h"

#include <chrono>
#include <optional>
#include <utility>

#include "base/gst_ptr.h"
#include "native_webrtc/bitrate.h"
#include "native_webrtc/flow.h"
#include "native_webrtc/flow_log.h"
#include "native_webrtc/flow_shedding.h"
#include "native_webrtc/keyframe.h"
#include "native_webrtc/log.h"
#include "native_webrtc/overrun.h"
#include "native_webrtc/relayout.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/signalling.h"
#include "native_webrtc/window_watch.h"

namespace velmora::native_webrtc {

namespace {

constexpr auto kOverrunGate = std::chrono::milliseconds(1500);
constexpr auto kVideoInputOverrunGate = std::chrono::seconds(2);

json::Value optional_u32_property(GstElement* element, const char* name) {
  if (element == nullptr) {
    return nullptr;
  }
  auto value = read_numeric_property(G_OBJECT(element), name);
  if (!value || *value < 0 || *value > std::int64_t{UINT32_MAX}) {
    return nullptr;
  }
  return *value;
}

GstPadProbeReturn
on_webrtc_sink_upstream_event(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer /*data*/) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CUSTOM_UPSTREAM) {
    return GST_PAD_PROBE_OK;
  }
  const GstStructure* structure = gst_event_get_structure(event);
  auto log = native_log();
  if (structure != nullptr && gst_structure_has_name(structure, "GstForceKeyUnit") &&
      log->should_log(spdlog::level::warn)) {
    log->warn("[Native WebRTC] Received RTCP PLI/FIR (ForceKeyUnit) from webrtcbin sink pad! A "
              "downstream receiver is struggling.");
  }
  return GST_PAD_PROBE_OK;
}

void watch_sink_pad(GstPad* pad) {
  const gchar* name = GST_OBJECT_NAME(pad);
  if (name != nullptr && g_str_has_prefix(name, "sink_")) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, on_webrtc_sink_upstream_event,
                      nullptr, nullptr);
  }
}

}  // namespace

OverrunHandlerContext::OverrunHandlerContext(NativeWebRTCState& state_in,
                                             Monotonic start,
                                             GstElement* pipeline_in,
                                             GstElement* queue_in)
    : state(state_in), last_warned_at(start), last_backoff_at(start) {
  g_weak_ref_init(&pipeline, pipeline_in);
  g_weak_ref_init(&queue, queue_in);
}

OverrunHandlerContext::~OverrunHandlerContext() {
  g_weak_ref_clear(&pipeline);
  g_weak_ref_clear(&queue);
}

FitSourceCapsContext::FitSourceCapsContext(NativeWebRTCState& state_in, GstElement* pipeline_in)
    : state(state_in) {
  g_weak_ref_init(&pipeline, pipeline_in);
}

FitSourceCapsContext::~FitSourceCapsContext() {
  g_weak_ref_clear(&pipeline);
}

// Only the private time moves: nothing else reads video-input overruns.
void on_video_input_overrun(VideoInputOverrunContext& context, GstElement* /*queue*/) {
  auto now = context.state.clock.monotonic_now();
  if (auto held = context.last_logged_at.lock()) {
    if (now - **held > kVideoInputOverrunGate) {
      **held = now;
    }
  }
}

void on_rtp_queue_overrun(OverrunHandlerContext& context, GstElement* /*queue*/) {
  NativeWebRTCState& state = context.state;
  const auto now = state.clock.monotonic_now();
  // Both gates stay held for the whole call, so overlapping emissions run one after another;
  // they belong to this connection alone.
  auto warned = context.last_warned_at.lock();
  bool notice = false;
  if (warned && now - **warned > kOverrunGate) {
    native_log()->warn("[Native WebRTC] rtp_output_queue is full! Network is congested or Pacer "
                       "is limiting output. Backpressuring encoder...");
    **warned = now;
    notice = true;
  }
  base::GstPtr<GstElement> pipeline(static_cast<GstElement*>(g_weak_ref_get(&context.pipeline)));
  base::GstPtr<GstElement> queue(static_cast<GstElement*>(g_weak_ref_get(&context.queue)));
  if (!pipeline || !queue) {
    return;
  }
  auto backed_off = context.last_backoff_at.lock();
  if (backed_off && now - **backed_off > kOverrunGate) {
    if (is_webrtc_connected(pipeline.get())) {
      apply_tiered_bitrate_backoff(state, pipeline.get(), "rtp_output_queue_overrun");
    }
    **backed_off = now;
  }

  auto level = [&](const char* name) {
    return read_numeric_property(G_OBJECT(queue.get()), name).value_or(0);
  };
  json::Value record{{"queue_time_ns", level("current-level-time")},
                     {"queue_buffers", level("current-level-buffers")}};
  auto current = take_sender_flow_snapshot(*state.sender_flow_counters, state.clock);
  std::optional<SenderFlowSnapshot> previous;
  if (auto held = state.last_sender_flow_snapshot.lock()) {
    previous = **held;
  }
  record["sender_counters"] = build_sender_counters(current, previous, state.clock);
  base::GstPtr<GstElement> encoder(
      gst_bin_get_by_name(GST_BIN(pipeline.get()), "selected_encoder"));
  record["current_bitrate_kbps"] = optional_u32_property(encoder.get(), "bitrate");
  record["current_max_bitrate_kbps"] = optional_u32_property(encoder.get(), "max-bitrate");
  json::Value recovery = evaluate_flow_first_shedding(state);
  const bool ignored = recovery.value("ignored_during_resync_grace", false) == true;
  record["recovery"] = std::move(recovery);

  if (ignored) {
    emit_native_webrtc_debug(state, "B", "native_webrtc:congestion_recovery:overrun_ignored",
                             "[DEBUG] native webrtc overrun ignored during recovery resync grace",
                             record);
    push_recent_event(state, "congestion_recovery_overrun_ignored",
                      "Ignored RTP queue overrun because it happened immediately after recovery "
                      "resync keyframe",
                      std::move(record));
    return;
  }
  record["queue_bytes"] = level("current-level-bytes");
  if (notice) {
    emit_native_webrtc_debug(state, "B", "native_webrtc:congestion_recovery:overrun_signal",
                             "[DEBUG] native webrtc rtp overrun signal with sender burst snapshot",
                             record);
  }
  log_sender_path_critical(state, pipeline.get(), {"rtp_queue_overrun_immediate"}, record);
  push_recent_event(state, "congestion_recovery_overrun_signal",
                    "Observed RTP queue overrun signal; runtime probe will decide whether it is "
                    "actionable congestion",
                    std::move(record));
}

namespace {

// The caps a downstream-event probe sees, or null for any other event.
GstCaps* caps_of_event(GstPadProbeInfo* info) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) {
    return nullptr;
  }
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  return caps;
}

}  // namespace

GstPadProbeReturn on_fit_source_caps(FitSourceCapsContext& context, GstPadProbeInfo* info) {
  GstCaps* caps = caps_of_event(info);
  if (caps == nullptr) {
    return GST_PAD_PROBE_OK;
  }
  // The pipeline is gone only while it is being disposed; no layout is worth applying then.
  base::GstPtr<GstElement> pipeline(static_cast<GstElement*>(g_weak_ref_get(&context.pipeline)));
  if (pipeline) {
    relayout_for_source_caps(context.state, pipeline.get(), caps);
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn
on_fit_comp_sink_caps(NativeWebRTCState& state, GstPad* pad, GstPadProbeInfo* info) {
  if (GstCaps* caps = caps_of_event(info)) {
    place_fit_pad(state, pad, caps);
  }
  return GST_PAD_PROBE_OK;
}

void on_sink_pad_added(GstElement* /*webrtcbin*/, GstPad* pad) {
  if (pad != nullptr && GST_IS_PAD(pad)) {
    watch_sink_pad(pad);
  }
}

void watch_existing_sink_pads(GstElement* webrtcbin) {
  GstIterator* pads = gst_element_iterate_sink_pads(webrtcbin);
  gst_iterator_foreach(
      pads,
      [](const GValue* item, gpointer /*data*/) {
        watch_sink_pad(GST_PAD(g_value_get_object(item)));
      },
      nullptr);
  gst_iterator_free(pads);
}

boost::asio::awaitable<void> run_window_geometry_watch(NativeWebRTCState& state,
                                                       std::string session_id) {
  co_await watch_window_geometry(state, std::move(session_id));
}

boost::asio::awaitable<void>
run_sender_flow_log_task(NativeWebRTCState& state,
                         std::string pipeline_name,
                         std::shared_ptr<SenderFlowCounters> counters) {
  co_await run_sender_flow_log(state, std::move(pipeline_name), std::move(counters));
}

}  // namespace velmora::native_webrtc
