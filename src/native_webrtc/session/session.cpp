// The start job (gate, resets, runtime preparation, plan, records, description) up to the
// launch, and the answer, candidate and stop bodies, each under the gate.
#include "native_webrtc/session/session.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "base/freed_memory.h"
#include "base/ice_redaction.h"
#include "diagnostics/context.h"
#include "diagnostics/debug_settings.h"
#include "gst_runtime/startup.h"
#include "native_webrtc/bitrate.h"
#include "native_webrtc/debug_snapshot.h"
#include "native_webrtc/encoder.h"
#include "native_webrtc/fit_layout.h"
#include "native_webrtc/launch/host_facts.h"
#include "native_webrtc/log.h"
#include "native_webrtc/preencode_snapshot.h"
#include "native_webrtc/session/bus_watch.h"
#include "native_webrtc/session/description.h"
#include "native_webrtc/signalling.h"
#include "native_webrtc/state.h"
#include "records/json/writer.h"

namespace velmora::native_webrtc {

namespace {

using Outcome = std::expected<void, std::string>;

constexpr std::array<const char*, 6> kEncoderCandidates = {
    "nvh264enc", "qsvh264enc", "amfh264enc", "mfh264enc", "mediafoundationh264enc", "x264enc"};
constexpr const char* kGdiStrategy = "windows_gdi_compatible";
constexpr const char* kH264Profile = "constrained-baseline";
constexpr const char* kStartupTier = "requested_locked";
constexpr std::uint32_t kMinAllowedBitrateKbps = 800;

json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

template <class T>
json::Value value_or_null(const std::optional<T>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

// The debug form of an optional text: Some("...") or None.
std::string debug_text(const std::optional<std::string>& text) {
  return text ? "Some(" + json::Value(*text).dump() + ")" : "None";
}

std::string config_text(const records::NativeWebRTCConfig& config) {
  auto value = records::serialize_native_webrtc_config(config);
  return value ? json::write_compact(*value) : "{}";
}

bool has_element_factory(const char* name) {
  base::GstPtr<GstPluginFeature> feature(gst_registry_lookup_feature(gst_registry_get(), name));
  return feature && GST_IS_ELEMENT_FACTORY(feature.get());
}

std::string backend_of(const records::NativeWebRTCConfig& config) {
  return config.capture_backend && *config.capture_backend == "gdi" ? "gdi" : "d3d11";
}

// Each member alone, under its own lock; a poisoned one is skipped.
void reset_per_session_state(NativeWebRTCState& state) {
  if (auto held = state.offer_request_in_flight.lock()) {
    **held = false;
  }
  auto& counters = *state.sender_flow_counters;
  counters.preenc_frames = 0;
  counters.preenc_bytes = 0;
  counters.encoded_frames = 0;
  counters.encoded_bytes = 0;
  counters.rtp_buffers = 0;
  counters.rtp_bytes = 0;
  counters.last_preenc_at_ms = 0;
  counters.last_encoded_at_ms = 0;
  counters.last_rtp_at_ms = 0;
  if (auto held = state.last_keyframe_request_at.lock()) {
    **held = std::nullopt;
  }
  if (auto held = state.congestion_recovery.lock()) {
    **held = CongestionRecoveryState{};
  }
}

// The gate is cleared before the record, so a failed start never blocks the next one.
Outcome fail_recorded(NativeWebRTCState& state,
                      bool& running,
                      const std::string& stage,
                      std::string message,
                      json::Value data) {
  running = false;
  record_session_error(state, stage, message, std::move(data));
  auto_export_debug_snapshot(state, stage);
  return std::unexpected(std::move(message));
}

Outcome fail_quietly(bool& running, std::string message) {
  running = false;
  return std::unexpected(std::move(message));
}

void record_and_export(NativeWebRTCState& state,
                       const std::string& stage,
                       std::string message,
                       json::Value data) {
  push_recent_event(state, stage, std::move(message), std::move(data));
  auto_export_debug_snapshot(state, stage);
}

// The start from the gate's value on, with the gate's lock held by the caller.
Outcome start_locked(NativeWebRTCState& state,
                     const SessionDeps& deps,
                     const records::NativeWebRTCConfig& request,
                     bool& running) {
  auto log = native_log();
  running = true;
  reset_per_session_state(state);

  const std::string session_id = make_session_id(now_text(state), request);
  reset_session_record(state, session_id, request);
  record_and_export(state, "startup_requested",
                    "Native WebRTC start requested before runtime initialization",
                    {{"session_id", session_id},
                     {"source_id", text_or_null(request.source_id)},
                     {"target_width", request.width},
                     {"target_height", request.height},
                     {"framerate", request.framerate},
                     {"bitrate_kbps", request.bitrate_kbps},
                     {"audio_enabled", request.audio_enabled},
                     {"capture_backend", text_or_null(request.capture_backend)},
                     {"capture_api", text_or_null(request.capture_api)},
                     {"compatibility_strategy", text_or_null(request.compatibility_strategy)},
                     {"preferred_encoder", text_or_null(request.preferred_encoder)}});

  json::Value runtime_report = gst::configure_gstreamer_runtime();
  const records::RuntimeDebugConfig debug_config =
      deps.runtime_debug_config ? deps.runtime_debug_config() : records::RuntimeDebugConfig{};
  const bool sender_verbose_logs =
      debug_config.enabled && debug_config.native_webrtc_sender_verbose_logs;
  json::Value debug_report =
      debug_config.enabled
          ? gst::configure_gst_debug_logging(state.deps.log_dir, sender_verbose_logs)
          : json::Value{{"mode", "disabled"}, {"reason", "runtime_debug_disabled"}};
  auto init = gst::init_gstreamer_once();
  if (!gst_is_initialized()) {
    // The registry lookups below need GStreamer; nothing else could follow.
    return fail_recorded(state, running, "start_failed_gstreamer_init",
                         "GStreamer is not initialized: " +
                             (init ? std::string("unknown reason") : init.error()),
                         {{"session_id", session_id}});
  }
  json::Value host_fingerprint = nullptr;
  json::Value monitor_inventory = nullptr;
  if (debug_config.enabled) {
    host_fingerprint = collect_host_fingerprint();
    monitor_inventory = collect_monitor_inventory();
  }

  const std::string requested_backend = backend_of(request);
  const bool gdi_capture_available = has_element_factory("gdiscreencapsrc");
  if (requested_backend == "gdi" && !gdi_capture_available) {
    return fail_recorded(
        state, running, "start_failed_missing_gdi_plugin",
        "当前安装包缺少 GDI 抓屏插件 gdiscreencapsrc，请重新打包后再试",
        {{"session_id", session_id},
         {"capture_backend", "gdi"},
         {"capture_api", text_or_null(request.capture_api)},
         {"compatibility_strategy", text_or_null(request.compatibility_strategy)}});
  }
  json::Value available_encoders = json::Value::object();
  for (const char* name : kEncoderCandidates) {
    available_encoders[name] = has_element_factory(name);
  }
  record_and_export(
      state, "startup_environment_ready",
      "GStreamer runtime initialized and encoder/plugin inventory collected before pipeline "
      "assembly",
      {{"session_id", session_id},
       {"capture_backend", requested_backend},
       {"capture_api", text_or_null(request.capture_api)},
       {"compatibility_strategy", text_or_null(request.compatibility_strategy)},
       {"preferred_encoder", text_or_null(request.preferred_encoder)},
       {"gdi_capture_available", gdi_capture_available},
       {"available_encoders", available_encoders},
       {"bundled_gstreamer", runtime_report},
       {"gstreamer_debug", debug_report}});

  records::NativeWebRTCConfig effective = request;
  const bool gdi_strategy =
      request.compatibility_strategy && *request.compatibility_strategy == kGdiStrategy;
  if (gdi_strategy) {
    effective.capture_backend = "gdi";
    effective.capture_api.reset();
    effective.preferred_encoder = "x264enc";
    effective.audio_enabled = false;
  }
  const bool low_latency_mode = !gdi_strategy;
  effective.width = make_even(request.width);
  effective.height = make_even(request.height);
  const std::uint32_t bitrate = request.bitrate_kbps;
  log->info("[Native WebRTC] Starting sender at requested target {} kbps and {}x{} (requested={} "
            "kbps @ {}x{}, ceiling={} kbps, tier={})",
            bitrate, effective.width, effective.height, bitrate, request.width, request.height,
            bitrate, kStartupTier);

  auto requested_encoder = build_encoder_element(effective);
  if (!requested_encoder) {
    return fail_quietly(running, requested_encoder.error());
  }
  auto encoder = select_video_encoder(gst_registry_get(), effective, kH264Profile);
  if (!encoder) {
    return fail_recorded(state, running, "start_failed_encoder_selection", encoder.error(),
                         {{"session_id", session_id},
                          {"capture_backend", requested_backend},
                          {"capture_api", text_or_null(effective.capture_api)},
                          {"requested_encoder", *requested_encoder},
                          {"available_encoders", available_encoders},
                          {"h264_profile", kH264Profile}});
  }
  const std::string backend = backend_of(effective);
  log->info("[Native WebRTC][StartupPlan] strategy={} backend={} capture_api={} "
            "requested_encoder={} selected_encoder={} audio_enabled={} h264_profile={} "
            "bitrate_kbps={} target={}x{}",
            request.compatibility_strategy.value_or("default"), backend,
            effective.capture_api.value_or("auto"), *requested_encoder, encoder->name,
            effective.audio_enabled, kH264Profile, bitrate, effective.width, effective.height);
  log->info("[Native WebRTC][StartupPlan] encoder_details={}",
            json::write_compact(encoder->details));
  record_and_export(state, "startup_encoder_resolved",
                    "Encoder selection resolved before capture source and pipeline parse",
                    {{"session_id", session_id},
                     {"compatibility_strategy", text_or_null(request.compatibility_strategy)},
                     {"capture_backend", backend},
                     {"capture_api", text_or_null(effective.capture_api)},
                     {"requested_encoder", *requested_encoder},
                     {"selected_encoder", encoder->name},
                     {"encoder_details", encoder->details},
                     {"audio_enabled", effective.audio_enabled},
                     {"h264_profile", kH264Profile},
                     {"bitrate_kbps", bitrate},
                     {"target_width", effective.width},
                     {"target_height", effective.height}});

  DescriptionPlan plan{.effective = effective,
                       .backend = backend,
                       .low_latency_mode = low_latency_mode,
                       .sender_verbose_logs = sender_verbose_logs,
                       .encoder_element = encoder->element,
                       .snapshot_elements_available =
                           has_element_factory("identity") && has_element_factory("fakesink"),
                       .snapshot_path = std::nullopt,
                       .source_width = 0,
                       .source_height = 0};
  const auto [source_width, source_height] = effective_source_size(effective);
  plan.source_width = static_cast<std::int32_t>(source_width);
  plan.source_height = static_cast<std::int32_t>(source_height);
  if (plan.snapshot_elements_available) {
    plan.snapshot_path = preencode_snapshot_path(effective.fit_mode.value_or("contain"));
  }
  auto description = build_sender_description(plan);
  if (!description) {
    return fail_quietly(running, description.error());
  }
  SenderDescription& d = *description;

  json::Value source_binding{{"source_id", text_or_null(effective.source_id)},
                             {"monitor_index", value_or_null(effective.monitor_index)},
                             {"monitor_handle", value_or_null(effective.monitor_handle)},
                             {"source_width", plan.source_width},
                             {"source_height", plan.source_height},
                             {"target_width", effective.width},
                             {"target_height", effective.height},
                             {"framerate", effective.framerate},
                             {"bitrate_kbps", effective.bitrate_kbps},
                             {"audio_enabled", effective.audio_enabled},
                             {"fit_mode", text_or_null(effective.fit_mode)},
                             {"mode", text_or_null(effective.mode)},
                             {"content_hint", text_or_null(effective.content_hint)},
                             {"capture_backend", backend},
                             {"capture_api", text_or_null(effective.capture_api)},
                             {"capture_src", d.capture_src},
                             {"capture_rate_caps", d.capture_rate_caps}};

  const std::string stored_session_id = make_session_id(now_text(state), effective);
  reset_bitrate_adaptation(state, bitrate, bitrate, request.width, request.height, effective.width,
                           effective.height, std::max(bitrate, kMinAllowedBitrateKbps));
  store_session_start_snapshot(state, {.session_id = stored_session_id,
                                       .config = effective,
                                       .gstreamer_runtime = runtime_report,
                                       .gstreamer_debug = debug_report,
                                       .host_fingerprint = host_fingerprint,
                                       .monitor_inventory = monitor_inventory,
                                       .available_encoders = available_encoders,
                                       .selected_encoder = encoder->name,
                                       .encoder_details = encoder->details,
                                       .capture_src = d.capture_src,
                                       .video_fit_segment = d.video_fit_segment,
                                       .video_queue_segment = d.video_queue_segment,
                                       .rtp_queue_segment = d.rtp_queue_segment,
                                       .audio_chain = d.audio_chain,
                                       .pipeline_str = d.pipeline_str,
                                       .low_latency_mode = low_latency_mode,
                                       .layout = d.layout});

  push_recent_event(state, "start_requested", "Native WebRTC start requested",
                    {{"capture_backend", backend},
                     {"capture_api", text_or_null(request.capture_api)},
                     {"selected_encoder", encoder->name},
                     {"encoder_details", encoder->details},
                     {"requested_bitrate_kbps", bitrate},
                     {"max_allowed_bitrate_kbps", bitrate},
                     {"effective_start_bitrate_kbps", bitrate},
                     {"requested_width", request.width},
                     {"requested_height", request.height},
                     {"effective_start_width", effective.width},
                     {"effective_start_height", effective.height},
                     {"startup_resolution_tier", kStartupTier},
                     {"sender_verbose_logs_enabled", sender_verbose_logs},
                     {"bundled_gstreamer", runtime_report},
                     {"gstreamer_debug", debug_report},
                     {"available_encoders", available_encoders}});
  push_recent_event(state, "fingerprint", "Native WebRTC fingerprint collected",
                    {{"host_fingerprint", host_fingerprint},
                     {"monitor_inventory", monitor_inventory},
                     {"source_binding", source_binding}});
  auto_export_debug_snapshot(state, "start_requested");
  record_and_export(state, "pre_parse_launch",
                    "About to parse launch description for Native WebRTC pipeline",
                    {{"audio_enabled", request.audio_enabled},
                     {"capture_backend", backend},
                     {"capture_api", text_or_null(request.capture_api)},
                     {"selected_encoder", encoder->name},
                     {"capture_src", d.capture_src},
                     {"pipeline_length", d.pipeline_str.size()}});

  const json::Value snapshot_text =
      d.snapshot_path ? json::Value(d.snapshot_path->string()) : json::Value(nullptr);
  emit_native_webrtc_debug(state, "B", "native_webrtc:start_native_webrtc:config",
                           "[DEBUG] native webrtc start config",
                           {{"source_id", text_or_null(request.source_id)},
                            {"monitor_index", value_or_null(request.monitor_index)},
                            {"monitor_handle", value_or_null(request.monitor_handle)},
                            {"target_width", request.width},
                            {"target_height", request.height},
                            {"framerate", request.framerate},
                            {"bitrate_kbps", bitrate},
                            {"requested_bitrate_kbps", bitrate},
                            {"max_allowed_bitrate_kbps", bitrate},
                            {"requested_width", request.width},
                            {"requested_height", request.height},
                            {"effective_start_width", effective.width},
                            {"effective_start_height", effective.height},
                            {"startup_resolution_tier", kStartupTier},
                            {"audio_enabled", request.audio_enabled},
                            {"fit_mode", text_or_null(request.fit_mode)},
                            {"mode", text_or_null(request.mode)},
                            {"content_hint", text_or_null(request.content_hint)},
                            {"capture_backend", backend},
                            {"capture_api", text_or_null(request.capture_api)},
                            {"capture_src", d.capture_src},
                            {"selected_encoder", encoder->name},
                            {"encoder_details", encoder->details},
                            {"sender_verbose_logs_enabled", sender_verbose_logs},
                            {"available_encoders", available_encoders},
                            {"bundled_gstreamer", runtime_report},
                            {"gstreamer_debug", debug_report},
                            {"video_queue_segment", d.video_queue_segment},
                            {"rtp_queue_segment", d.rtp_queue_segment},
                            {"sender_preenc_probe", d.sender_preenc_probe},
                            {"sender_encoded_probe", d.sender_encoded_probe},
                            {"sender_rtp_probe", d.sender_rtp_probe},
                            {"audio_chain", text_or_null(d.audio_chain)},
                            {"source_width", plan.source_width},
                            {"source_height", plan.source_height},
                            {"fit_mode_resolved", d.fit_mode},
                            {"video_fit_segment", d.video_fit_segment},
                            {"preencode_snapshot_path", snapshot_text}});
  std::string segment_kind = "-";
  if (auto kind = d.layout.find("segment_kind"); kind != d.layout.end() && kind->is_string()) {
    segment_kind = kind->get<std::string>();
  }
  log->info("[Native WebRTC][StartConfig] source_id={} source={}x{} target={}x{} fps={} "
            "bitrate_kbps={} fit_mode={} mode={} content_hint={} audio_enabled={} "
            "capture_backend={} capture_api={} encoder={} low_latency_mode={} segment_kind={} "
            "preencode_snapshot={}",
            debug_text(effective.source_id), plan.source_width, plan.source_height, effective.width,
            effective.height, effective.framerate, bitrate, debug_text(effective.fit_mode),
            debug_text(effective.mode), debug_text(effective.content_hint), effective.audio_enabled,
            backend, debug_text(effective.capture_api), encoder->name, low_latency_mode,
            segment_kind, d.snapshot_path ? d.snapshot_path->string() : std::string("disabled"));

  if (d.parse_refusal) {
    return fail_recorded(state, running, "start_failed", *d.parse_refusal,
                         {{"pipeline_str", d.pipeline_str}});
  }
  return launch_native_pipeline(state, running,
                                {.pipeline_str = std::move(d.pipeline_str),
                                 .effective = std::move(effective),
                                 .requested = request,
                                 .session_id = stored_session_id,
                                 .selected_encoder = encoder->name,
                                 .sender_verbose_logs = sender_verbose_logs,
                                 .layout = std::move(d.layout),
                                 .source_binding = std::move(source_binding),
                                 .snapshot_path = std::move(d.snapshot_path)});
}

// A new reference to the running session's webrtcbin, or the command's failure.
std::expected<base::GstPtr<GstElement>, std::string> session_webrtcbin(NativeWebRTCState& state) {
  auto element = take_ref(state.webrtcbin);
  if (!element) {
    return std::unexpected(std::string("WebRTCBin not found"));
  }
  return element;
}

}  // namespace

SessionDeps default_session_deps() {
  return {.runtime_debug_config = [] {
    return diagnostics::load_runtime_debug_config(diagnostics::default_context());
  }};
}

std::string make_session_id(const std::string& utc_now, const records::NativeWebRTCConfig& config) {
  return utc_now + "-" + std::to_string(config.width) + "x" + std::to_string(config.height) + "-" +
         std::to_string(config.framerate) + "fps-" + std::to_string(config.bitrate_kbps) + "kbps";
}

std::uint32_t make_even(std::uint32_t value) {
  if (value < 3) {
    return 2;
  }
  return value - value % 2;
}

std::expected<void, std::string> start_native_webrtc(NativeWebRTCState& state,
                                                     const SessionDeps& deps,
                                                     records::NativeWebRTCConfig request) {
  auto gate = state.running.lock();
  if (!gate) {
    return std::unexpected(gate.error());
  }
  if (**gate) {
    return std::unexpected(std::string("Native WebRTC is already running"));
  }
  native_log()->info("Starting Native WebRTC pipeline with config: {}", config_text(request));
  return start_locked(state, deps, request, **gate);
}

std::expected<void, std::string> set_native_webrtc_answer(NativeWebRTCState& state,
                                                          const std::string& sdp) {
  auto gate = state.running.lock();
  if (!gate) {
    return std::unexpected(gate.error());
  }
  if (!**gate) {
    return std::unexpected(std::string("Native WebRTC is not running"));
  }
  native_log()->info("Received Answer from frontend:\n{}", base::redact_ice_credentials(sdp));
  note_answer_applied(state);
  push_recent_event(state, "answer_received", "Remote answer received from frontend",
                    summarize_sdp(sdp));
  auto webrtcbin = session_webrtcbin(state);
  if (!webrtcbin) {
    return std::unexpected(webrtcbin.error());
  }
  GstSDPMessage* parsed = nullptr;
  std::string parse_error;
  // GStreamer's parser asserts on an empty text instead of refusing it.
  if (sdp.empty()) {
    parse_error = "SDP parse error: empty answer";
  } else if (gst_sdp_message_new(&parsed) != GST_SDP_OK ||
             gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()),
                                          static_cast<guint>(sdp.size()), parsed) != GST_SDP_OK) {
    parse_error = "SDP parse error: Failed to parse buffer";
  }
  if (!parse_error.empty()) {
    if (parsed != nullptr) {
      gst_sdp_message_free(parsed);
    }
    record_session_error(state, "answer_parse_failed", parse_error, summarize_sdp(sdp));
    return std::unexpected(std::move(parse_error));
  }
  // The description takes the message; the promise's reply is not awaited.
  GstWebRTCSessionDescription* answer =
      gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, parsed);
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(webrtcbin->get(), "set-remote-description", answer, promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(answer);
  return {};
}

std::expected<void, std::string> add_native_webrtc_candidate(NativeWebRTCState& state,
                                                             const std::string& candidate,
                                                             std::int32_t sdp_m_line_index,
                                                             const std::string& sdp_mid) {
  auto gate = state.running.lock();
  if (!gate) {
    return std::unexpected(gate.error());
  }
  if (!**gate) {
    return std::unexpected(std::string("Native WebRTC is not running"));
  }
  native_log()->debug("Received ICE Candidate from frontend: {} (mid: {}, index: {})", candidate,
                      sdp_mid, sdp_m_line_index);
  auto type = parse_candidate_type(candidate);
  note_remote_candidate(state, type);
  push_recent_event(state, "remote_ice_candidate", "Remote ICE candidate received from frontend",
                    {{"sdp_mid", sdp_mid},
                     {"sdp_m_line_index", sdp_m_line_index},
                     {"candidate_type", text_or_null(type)}});
  auto webrtcbin = session_webrtcbin(state);
  if (!webrtcbin) {
    return std::unexpected(webrtcbin.error());
  }
  g_signal_emit_by_name(webrtcbin->get(), "add-ice-candidate", static_cast<guint>(sdp_m_line_index),
                        candidate.c_str());
  return {};
}

void stop_native_webrtc(NativeWebRTCState& state) {
  auto gate = state.running.lock();
  if (!gate || !**gate) {
    return;
  }
  native_log()->info("Stopping Native WebRTC pipeline...");
  **gate = false;
  push_recent_event(state, "stop_requested", "Native WebRTC stop requested", json::Value::object());
  base::GstPtr<GstElement> pipeline;
  if (auto held = state.pipeline.lock()) {
    pipeline = std::move(**held);
  }
  if (pipeline) {
    disconnect_bus_watch(pipeline.get());
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    pipeline.reset();
  }
  if (auto held = state.webrtcbin.lock()) {
    (*held)->reset();
  }
  base::hand_back_freed_memory();
  if (auto held = state.config.lock()) {
    **held = std::nullopt;
  }
  if (auto held = state.last_keyframe_request_at.lock()) {
    **held = std::nullopt;
  }
  if (auto held = state.congestion_recovery.lock()) {
    **held = CongestionRecoveryState{};
  }
  if (auto held = state.bitrate_adaptation.lock()) {
    **held = BitrateAdaptationState{};
  }
  mark_session_stopped(state);
  auto_export_debug_snapshot(state, "stop");
}

}  // namespace velmora::native_webrtc
