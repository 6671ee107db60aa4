// The RTSP sender's progress records: event payloads for the web user interface, and the
// copies kept for the debug snapshot and the smoke-test answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record.h"
#include "records/records/json_record.h"

namespace velmora::records {

inline constexpr std::string_view kRtspSenderStateEvent = "rtsp-sender-state";
inline constexpr std::string_view kRtspRuntimeStatsEvent = "rtsp-runtime-stats";
inline constexpr std::string_view kRtspStartupStageEvent = "rtsp-startup-stage";

struct RtspSenderState {
  std::uint64_t session_id = 0;
  std::string state;
  std::string backend;
  std::optional<std::string> detail;
  std::optional<std::string> last_error;
  // Whether a failed state may be retried.
  bool recoverable = false;
};

// Rates that are not finite are written as null even when present.
struct RtspRuntimeStats {
  std::uint64_t session_id = 0;
  std::string phase;
  std::string backend;
  bool audio_enabled = false;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<double> video_fps;
  std::optional<double> audio_packet_rate;
  std::optional<double> video_bitrate_kbps;
  std::optional<double> audio_bitrate_kbps;
  std::optional<double> total_bitrate_kbps;
  std::optional<std::uint64_t> startup_latency_ms;
  std::optional<std::string> last_error;
};

struct RtspStartupStage {
  std::uint64_t session_id = 0;
  std::string stage;
  std::string status;
  std::string backend;
  std::string summary;
  std::optional<std::string> detail;
  std::optional<std::string> last_error;
};

// The compact answer of run_rtsp_smoke_test.
struct RtspSmokeTestResult {
  std::string rtsp_url;
  // Absent (null) when the run never got as far as a sender start.
  std::optional<std::uint64_t> session_id;
  std::vector<std::string> logs;
  std::vector<RtspSenderState> states;
  std::vector<RtspRuntimeStats> stats;
  std::vector<RtspStartupStage> startup_stages;
};

// Event payloads: one line of compact JSON.
std::string encode_rtsp_sender_state(const RtspSenderState& state);
std::string encode_rtsp_runtime_stats(const RtspRuntimeStats& stats);
std::string encode_rtsp_startup_stage(const RtspStartupStage& stage);

}  // namespace velmora::records

VELMORA_RECORDS_JSON(RtspSenderState,
                     field("session_id", &R::session_id),
                     field("state", &R::state),
                     field("backend", &R::backend),
                     field("detail", &R::detail),
                     field("last_error", &R::last_error),
                     field("recoverable", &R::recoverable));

VELMORA_RECORDS_JSON(RtspRuntimeStats,
                     field("session_id", &R::session_id),
                     field("phase", &R::phase),
                     field("backend", &R::backend),
                     field("audio_enabled", &R::audio_enabled),
                     field("width", &R::width),
                     field("height", &R::height),
                     field("video_fps", &R::video_fps),
                     field("audio_packet_rate", &R::audio_packet_rate),
                     field("video_bitrate_kbps", &R::video_bitrate_kbps),
                     field("audio_bitrate_kbps", &R::audio_bitrate_kbps),
                     field("total_bitrate_kbps", &R::total_bitrate_kbps),
                     field("startup_latency_ms", &R::startup_latency_ms),
                     field("last_error", &R::last_error));

VELMORA_RECORDS_JSON(RtspStartupStage,
                     field("session_id", &R::session_id),
                     field("stage", &R::stage),
                     field("status", &R::status),
                     field("backend", &R::backend),
                     field("summary", &R::summary),
                     field("detail", &R::detail),
                     field("last_error", &R::last_error));

VELMORA_RECORDS_JSON(RtspSmokeTestResult,
                     field("rtsp_url", &R::rtsp_url),
                     field("session_id", &R::session_id),
                     field("logs", &R::logs),
                     field("states", &R::states),
                     field("stats", &R::stats),
                     field("startup_stages", &R::startup_stages));
