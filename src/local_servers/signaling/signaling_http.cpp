// Routing follows the path alone (the query is not part of it); room names stay opaque: any
// length, any case, compared exactly after decoding.
#include "local_servers/signaling/signaling_http.h"

#include <array>

#include "base/ice_redaction.h"
#include "base/percent.h"
#include "base/utf8.h"

namespace velmora::signaling {

namespace {

SignalingAnswer with_cors(SignalingAnswer answer) {
  for (const auto& header : cross_origin_headers()) {
    answer.headers.push_back(header);
  }
  return answer;
}

constexpr std::string_view kRoomPrefix = "/ws/";

}  // namespace

std::optional<std::string> decode_path_segment(std::string_view segment) {
  std::string out = base::percent_decode(segment);
  if (!base::is_valid_utf8(out)) {
    return std::nullopt;
  }
  return out;
}

SignalingRoute route_signaling_target(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/health") {
    return {SignalingRoute::Kind::health, {}};
  }
  if (!path.starts_with(kRoomPrefix)) {
    return {};
  }
  const std::string_view segment = path.substr(kRoomPrefix.size());
  if (segment.empty() || segment.find('/') != std::string_view::npos) {
    return {};
  }
  auto room = decode_path_segment(segment);
  if (!room) {
    return {SignalingRoute::Kind::bad_path, {}};
  }
  return {SignalingRoute::Kind::room, std::move(*room)};
}

std::string message_log_text(std::string_view text) {
  std::string line = base::redact_ice_credentials(text);
  if (line.size() <= kLoggedMessageLimit) {
    return line;
  }
  std::size_t cut = kLoggedMessageLimit;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
    --cut;  // not inside a character
  }
  line.resize(cut);
  line += "\xE2\x80\xA6 (" + std::to_string(text.size()) + " bytes)";
  return line;
}

const std::vector<std::pair<std::string, std::string>>& cross_origin_headers() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "*"},
      {"Access-Control-Allow-Headers", "*"},
      {"Access-Control-Expose-Headers", "*"},
  };
  return headers;
}

SignalingAnswer
answer_signaling_request(std::string_view method, std::string_view target, bool preflight) {
  if (preflight) {
    return with_cors({200, {}, {}});
  }
  const SignalingRoute route = route_signaling_target(target);
  switch (route.kind) {
  case SignalingRoute::Kind::health:
    if (method != "GET" && method != "HEAD") {
      return with_cors({405, {{"Allow", "GET,HEAD"}}, {}});
    }
    return with_cors({200, {{"Content-Type", "text/plain; charset=utf-8"}}, "OK"});
  case SignalingRoute::Kind::room:
    if (method != "GET") {
      return with_cors({405, {{"Allow", "GET"}}, {}});
    }
    // The room path without a valid upgrade.
    return with_cors(
        {400, {{"Content-Type", "text/plain; charset=utf-8"}}, "WebSocket upgrade required"});
  case SignalingRoute::Kind::bad_path:
    return with_cors({400, {{"Content-Type", "text/plain; charset=utf-8"}}, "Invalid room path"});
  case SignalingRoute::Kind::not_found:
    break;
  }
  return with_cors({404, {}, {}});
}

}  // namespace velmora::signaling
