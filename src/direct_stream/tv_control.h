// What the computer does with the television's control lines: health reports feed the session
// statistics and the bitrate controller, rate requests go straight into the shared rate record,
// keyframe requests reach the encoder thread; every rate change is announced with VIDEO_CONFIG.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "direct_stream/abr_controller.h"
#include "direct_stream/control_lines.h"
#include "direct_stream/session_records.h"

namespace velmora::direct_stream {

// The fields of an ABR_ACTION line the computer reads; absent when missing or invalid.
struct AbrAction {
  std::optional<std::string> type;  // "set_tier", "set_bitrate", "set_fps_cap"
  std::optional<std::uint64_t> bps;
  std::optional<std::uint32_t> fps;
  std::optional<std::uint32_t> tier;
};

// Several holders (the readers, the publisher) share the one sending end of the outgoing-line
// queue, which closes only when the control loop's receiving end goes.
using SharedLineSender = std::shared_ptr<ControlLineSender>;

// Parses one health line (a leading "HEALTH_REPORT|" removed) into a report and adds what it
// carries to `stats`. Values that do not parse (also "nan" and "inf") are skipped.
TvHealthReport parse_health_report(std::string_view line, DirectSessionStats& stats);

// Reads the type, bps, fps and tier fields of an ABR_ACTION line.
AbrAction parse_abr_action(std::string_view line);

// "VIDEO_CONFIG|width=…|…|playMode=low_latency" from the record's current values; nothing when
// the video configuration's lock is poisoned.
std::optional<std::string> compose_video_config(const AbrSharedState& rate);

// What both readers do with the bytes of one frame or datagram: nothing unless they are UTF-8;
// a probe "PING|t=…" is answered, any other "PING|" line ignored, and every other line handed
// to handle_tv_control_message. Runs on a reader task.
void handle_received_line(std::string_view bytes,
                          const AbrSharedState& rate,
                          DirectSessionStats& stats,
                          ControlLineSender& lines);

// One received line other than a probe; runs on the control channel's reader task.
void handle_tv_control_message(std::string_view line,
                               const AbrSharedState& rate,
                               DirectSessionStats& stats,
                               ControlLineSender& lines);

// Applies one ABR_ACTION line to the record, bypassing the controller, and answers
// VIDEO_CONFIG. bps / 1000 saturates at the 32-bit maximum.
void apply_abr_action(std::string_view line, const AbrSharedState& rate, ControlLineSender& lines);

// Applies one decision to the record and announces rate changes; called with the controller
// slot locked, it takes the rate-value locks one at a time.
void publish_abr_decision(const AbrDecision& decision,
                          const AbrSharedState& rate,
                          ControlLineSender& lines);

// The publisher a session's controller is created with.
AbrDecisionPublisher make_abr_publisher(const AbrSharedState& rate, SharedLineSender lines);

}  // namespace velmora::direct_stream
