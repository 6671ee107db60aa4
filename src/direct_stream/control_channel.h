// The lines of the direct control channel that the computer composes and routes; the loop
// itself is declared with the other channel loops, its sockets in detail/control_io.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "direct_stream/session_records.h"

namespace velmora::direct_stream {

// "HELLO|role=phone|…" from the session's final video parameters.
std::string compose_greeting(const DirectVideoConfig& params, bool audio_enabled);

// True for a queued line that goes by UDP: "PING"/"PONG" first, "HEALTH_REPORT" first, or
// "overloaded=" anywhere.
bool routes_by_udp(std::string_view line);

// For a received probe "PING|t=…", its answer "PONG|t=…|pt=<wall-clock µs>"; for any other
// "PING|" line nothing, and for a line that is no probe nothing either (see is_probe).
std::optional<std::string> answer_probe(std::string_view line);
bool is_probe(std::string_view line);

}  // namespace velmora::direct_stream
