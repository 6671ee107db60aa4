// The signaling server's HTTP side as pure functions: which route a request takes, the plain
// answers ("/health", 404, preflights) with the permissive cross-origin headers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::signaling {

struct SignalingRoute {
  enum class Kind { health, room, not_found, bad_path };
  Kind kind = Kind::not_found;
  std::string room_id;  // the decoded segment, for Kind::room
};

// The route of a request target ("/ws/<segment>" with the segment percent-decoded; a segment
// that does not decode to UTF-8 is a bad path).
SignalingRoute route_signaling_target(std::string_view target);

// The segment percent-decoded (a broken escape kept as written), or nothing when the result is
// not UTF-8.
std::optional<std::string> decode_path_segment(std::string_view segment);

struct SignalingAnswer {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The answer to every request that is not a WebSocket upgrade of a room. `preflight` is an
// OPTIONS request with Origin and Access-Control-Request-Method.
SignalingAnswer
answer_signaling_request(std::string_view method, std::string_view target, bool preflight);

// Far above an SDP offer; a longer message is logged cut, so a flood of large messages does not
// become a flood of log text.
inline constexpr std::size_t kLoggedMessageLimit = 16 * 1024;

// A room message as its debug line shows it: ICE credentials redacted, and cut at a character
// boundary to kLoggedMessageLimit bytes with "… (<size> bytes)" after it when longer.
std::string message_log_text(std::string_view text);

// The cross-origin headers every answer carries, the upgrade's included.
const std::vector<std::pair<std::string, std::string>>& cross_origin_headers();

}  // namespace velmora::signaling
