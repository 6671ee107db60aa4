// The streaming state's histories and the sender events that go with them: log lines, sender
// states, runtime statistics and start-up stages, each kept (at most 256, newest last) and sent
// to the web user interface. Any thread; no lock is held while emitting.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/records/rtsp_events.h"
#include "rtsp/host.h"

namespace velmora::app {
struct StreamingState;
}  // namespace velmora::app

namespace velmora::rtsp {

inline constexpr std::string_view kFfmpegLogEvent = "ffmpeg-log";
inline constexpr std::string_view kLegacyRtspLogTarget =
    "velmoracast_desktop::publisher::legacy_rtsp";

// Appends to recent_logs; no event. A poisoned history drops the line.
void push_rtsp_log_line(app::StreamingState& state, std::string line);

// Logs the line at info, keeps a copy in recent_logs and emits it as "ffmpeg-log".
void emit_ffmpeg_log(const RtspHost& host, std::string_view line);

// Keep a copy in its history (dropped when that lock is poisoned), then emit the record.
void emit_rtsp_sender_state(const RtspHost& host, records::RtspSenderState state);
void emit_rtsp_runtime_stats(const RtspHost& host, records::RtspRuntimeStats stats);
void emit_rtsp_startup_stage(const RtspHost& host, records::RtspStartupStage stage);

// Empties the four histories in order; stops at a poisoned one with its text.
std::expected<void, std::string> clear_rtsp_history(app::StreamingState& state);

// Copies of the four histories, taken in this order, one lock at a time.
struct RtspHistories {
  std::vector<std::string> logs;
  std::vector<records::RtspSenderState> sender_states;
  std::vector<records::RtspRuntimeStats> runtime_stats;
  std::vector<records::RtspStartupStage> startup_stages;
};

// Fails at the first poisoned history with its text.
std::expected<RtspHistories, std::string> copy_rtsp_histories(app::StreamingState& state);

// The next session identifier: 1, 2, 3 ... in start order.
std::uint64_t next_rtsp_session_id(app::StreamingState& state);

}  // namespace velmora::rtsp
