// The negotiation a phone runs before it opens its media and control connections: the lenient
// reading of its request body, the version rules and the accepted or rejected answer. No HTTP
// here, so the fuzzers build it alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/session.h"
#include "receiver/signaling/announcements.h"
#include "records/json/value.h"

namespace velmora::receiver {

inline constexpr std::string_view kSignalingLogTarget = "velmoracast_desktop::receiver::signaling";
inline constexpr std::int32_t kReceiverProtocolVersion = 1;
inline constexpr std::int32_t kReceiverMinProtocolVersion = 1;

// Built once per receiver start, shared by every request, never changed afterwards.
struct SignalingState {
  std::string ip;   // dotted IPv4 address of the bound adapter
  std::string mac;  // that adapter's hardware address
  AnnouncementSender session_announcements;
  SharedReceiverSession session;
  std::uint16_t video_port = 0;
  std::uint16_t audio_port = 0;
  std::uint16_t control_port = 0;
  // Microseconds since 1970-01-01 UTC; the system clock when empty. Tests freeze it.
  std::function<std::uint64_t()> now_micros;
};

using SignalingStatePtr = std::shared_ptr<const SignalingState>;

struct PontiroNegotiationRequest {
  std::int32_t version = 1;
  std::int32_t min_version = 1;
  std::optional<std::vector<std::string>> features;
};

// Lenient reading of the request body; `body` is null when the body was not JSON.
PontiroNegotiationRequest parse_negotiation_request(const json::Value& body);

struct NegotiationAnswer {
  bool accepted = false;
  std::string session_id;  // set when accepted
  std::string body;        // compact JSON, keys in ascending byte order
};

// One negotiation on the raw request body from `peer_ip`: on acceptance writes the session (its
// id, `peer_ip` as `session_peer_ip`, both feature sets, the version, the two flags false),
// clears `session_closed_by_pc` and announces the identifier. Any thread.
NegotiationAnswer
handle_negotiation(const SignalingState& state, std::string_view body, std::string_view peer_ip);

// "tavocast_dt_" + microseconds, strictly increasing over the process: max(now, last + 1).
std::string make_session_id(std::uint64_t now_micros);

}  // namespace velmora::receiver
