// The keyframe request reads the gate and lets it go at once, so a slow encoder never holds a
// stop; the fit mode keeps the gate for its whole run, so a stop cannot take the pipeline
// from under the new layout.
#include "native_webrtc/session/live_controls.h"

#include <cstdint>

#include "native_webrtc/fit_layout.h"
#include "native_webrtc/keyframe.h"
#include "native_webrtc/log.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

constexpr std::string_view kLiveUpdate = "live_update";

std::unexpected<std::string> not_running() {
  return std::unexpected(std::string("Native WebRTC is not running"));
}

std::unexpected<std::string> no_pipeline() {
  return std::unexpected(std::string("Native WebRTC pipeline not found"));
}

}  // namespace

std::expected<json::Value, std::string> request_native_webrtc_keyframe(NativeWebRTCState& state) {
  {
    auto gate = state.running.lock();
    if (!gate) {
      return std::unexpected(gate.error());
    }
    if (!**gate) {
      return not_running();
    }
  }
  base::GstPtr<GstElement> pipeline = take_ref(state.pipeline);
  if (!pipeline) {
    return no_pipeline();
  }
  json::Value result =
      request_encoder_keyframe(state, pipeline.get(), "frontend", false, false, false);
  push_recent_event(state, "keyframe_requested", "Force keyframe requested by frontend", result);
  return result;
}

std::expected<void, std::string> update_native_webrtc_fit_mode(NativeWebRTCState& state,
                                                               const std::string& fit_mode) {
  auto gate = state.running.lock();
  if (!gate) {
    return std::unexpected(gate.error());
  }
  if (!**gate) {
    return not_running();
  }
  records::NativeWebRTCConfig config;
  {
    auto held = state.config.lock();
    if (!held) {
      return std::unexpected(config_lock_error());
    }
    if (!**held) {
      return std::unexpected(std::string("Native WebRTC config not found"));
    }
    (**held)->fit_mode = fit_mode;
    config = ***held;
  }
  base::GstPtr<GstElement> pipeline = take_ref(state.pipeline);
  if (!pipeline) {
    return no_pipeline();
  }
  const auto [source_width, source_height] = effective_source_size(config);
  native_log()->info(
      "[Native WebRTC][FitModeSwitch] requested mode={} source={}x{} target={}x{} source_id={}",
      fit_mode, source_width, source_height, config.width, config.height,
      config.source_id.value_or("-"));
  json::Value layout = compute_fit_layout(fit_mode, static_cast<std::int32_t>(config.width),
                                          static_cast<std::int32_t>(config.height),
                                          static_cast<std::int32_t>(source_width),
                                          static_cast<std::int32_t>(source_height))
                           .layout;
  auto applied = apply_fit_layout(state, pipeline.get(), layout);
  if (!applied) {
    return std::unexpected(applied.error());
  }
  emit_native_webrtc_debug(state, "C", "native_webrtc:update_native_webrtc_fit_mode",
                           "[DEBUG] native webrtc fit mode applied live",
                           {{"source_width", source_width},
                            {"source_height", source_height},
                            {"layout", layout},
                            {"apply_strategy", kLiveUpdate},
                            {"apply_result", *applied}});
  if (auto metrics = layout.find("metrics"); metrics != layout.end()) {
    log_fit_layout("UpdateFitMode", *metrics);
    log_segment_runtime("UpdateFitMode", layout);
  }
  note_fit_mode_layout(state, layout, fit_mode);
  push_recent_event(state, "fit_mode_updated", "Fit mode updated live",
                    {{"fit_mode", fit_mode},
                     {"layout", layout},
                     {"apply_strategy", kLiveUpdate},
                     {"apply_result", std::move(*applied)}});
  native_log()->info("Applied Native WebRTC fit_mode {} live", fit_mode);
  return {};
}

}  // namespace velmora::native_webrtc
