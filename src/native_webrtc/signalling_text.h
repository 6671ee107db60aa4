// What the sender reads of the television's signaling texts: SDP summaries and candidate
// fields. No GStreamer here, so the fuzzers build these as they are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/json/value.h"

namespace velmora::native_webrtc {

// {candidate_lines, contains_sendonly, contains_sendrecv, length, media_sections}. Lines end at
// line feeds; a carriage return before one stays with its line and changes no test.
json::Value summarize_sdp(std::string_view sdp);

// The token after the first "typ" of a candidate line, split at Unicode white space.
std::optional<std::string> parse_candidate_type(std::string_view candidate);
// The fifth token (the connection address in the usual form).
std::optional<std::string> parse_candidate_address(std::string_view candidate);

}  // namespace velmora::native_webrtc
