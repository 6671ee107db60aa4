// The lines of the direct control channel: what the computer composes and routes, how a frame's
// length is read, and the queue they wait in. The loop itself is declared with the other
// channel loops, its sockets in detail/control_io.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "direct_stream/frame_queue.h"
#include "direct_stream/session_records.h"

namespace velmora::direct_stream {

// The lines to send, from the readers, the controller's publisher and the loop itself.
using ControlLineSender = QueueSender<std::string>;
using ControlLineReceiver = QueueReceiver<std::string>;

// The line queue's bounds: lines are short, but a television's probe is answered with its own
// text, up to 65,535 bytes. A full queue lets its oldest lines go.
inline constexpr std::size_t kControlQueueLines = 1024;
inline constexpr std::size_t kControlQueueBytes = std::size_t{1} << 20;

// "HELLO|role=phone|…" from the session's final video parameters.
std::string compose_greeting(const DirectVideoConfig& params, bool audio_enabled);

// True for a queued line that goes by UDP: "PING"/"PONG" first, "HEALTH_REPORT" first, or
// "overloaded=" anywhere.
bool routes_by_udp(std::string_view line);

// For a received probe "PING|t=…", its answer "PONG|t=…|pt=<wall-clock µs>"; for any other
// "PING|" line nothing, and for a line that is no probe nothing either (see is_probe).
std::optional<std::string> answer_probe(std::string_view line);
bool is_probe(std::string_view line);

inline constexpr std::size_t kControlHeaderBytes = 4;

// The text length a frame header announces (big-endian); nothing for 0 and for 65,536 or more,
// whose frames are skipped: the next 4 bytes are taken as the next header.
std::optional<std::uint32_t>
control_frame_length(const std::array<std::uint8_t, kControlHeaderBytes>& header);

}  // namespace velmora::direct_stream
