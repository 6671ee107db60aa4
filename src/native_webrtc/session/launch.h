// The second half of the session start: the launch text handed to GStreamer, the pipeline wired
// (snapshot tap, overrun handlers, caps probes, bus watch, pacer, flow probes, webrtcbin
// signals), set to playing and stored in the state, and the session's tasks started.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/gst_ptr.h"
#include "records/json/value.h"
#include "records/records/mirroring.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// What the planning half of the start hands on.
struct LaunchPlan {
  std::string pipeline_str;
  // The request after the strategy overrides; stored as the session configuration.
  records::NativeWebRTCConfig config;
  // `audio_enabled` of the request as received.
  bool requested_audio_enabled = false;
  std::string session_id;
  std::string selected_encoder;
  bool sender_verbose_logs_enabled = false;
  // The fit layout record {fit_mode, metrics, runtime, segment_kind}.
  json::Value fit_layout = json::Value::object();
  json::Value source_binding = json::Value::object();
  std::optional<std::filesystem::path> snapshot_target;
};

// How the launch call ended when it did not give an element.
struct LaunchFailure {
  // The launch call itself failed (GStreamer not initialised): no parse error to report.
  bool panicked = false;
  std::string message;
};

// The launch text parsed by GStreamer. Refuses to call the parser before GStreamer was
// initialised (it would abort the process) and releases a partial element of a parse error.
std::expected<base::GstPtr<GstElement>, LaunchFailure>
parse_launch_guarded(const std::string& pipeline_str);

// Runs on the start's blocking-pool job, which holds the running lock and passes its flag:
// every failure clears `running` before it is recorded. On failure answers the start's
// failure text; the pipeline, if one was made, has gone to NULL and is released.
std::expected<void, std::string>
launch_native_pipeline(NativeWebRTCState& state, LaunchPlan plan, bool& running);

// The pacing rate in bits per second: 1.5 x (bitrate + 300, saturating at the 32-bit maximum)
// x 1000.
double launch_pacing_rate_bps(std::uint32_t bitrate_kbps);

}  // namespace velmora::native_webrtc
