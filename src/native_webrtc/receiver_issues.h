// The receiver's playback reports ("receiver_stalled", "ice_restart"): remembered in an 8 s
// window, they arm flow-first shedding, lower the frame rate before any spatial fallback, let
// a tiered bitrate backoff through only on sender-side evidence and ask for a keyframe.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "records/json/value.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::commands {
class CommandRegistry;
}  // namespace velmora::commands

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// The frame-rate step a "receiver_stalled" report takes.
enum class FramerateStep { none, reduced, escalated };
FramerateStep choose_receiver_issue_step(std::uint32_t requested_fps,
                                         std::size_t recent_issue_count,
                                         bool recovery_active,
                                         bool reduced_applied,
                                         bool escalated_applied);

// The answer record, or "Native WebRTC is not running" / "Native WebRTC pipeline not found".
// Blocks on the gate and on GStreamer: a pool thread.
std::expected<json::Value, std::string>
notify_native_webrtc_receiver_issue(NativeWebRTCState& state,
                                    const std::string& issue_type,
                                    const std::optional<std::string>& message);

void register_receiver_issue_command(commands::CommandRegistry& registry,
                                     std::shared_ptr<NativeWebRTCState> state,
                                     boost::asio::thread_pool& blocking);

}  // namespace velmora::native_webrtc
