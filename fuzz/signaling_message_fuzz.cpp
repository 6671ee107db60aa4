// Signaling room messages and paths as the server and the sender read them: the room path's
// decoding, the debug line's credential redaction, the sender's reading of an answer's SDP and a
// candidate's fields, and a room's ring under any sequence of message sizes and reads. No input
// crashes them, and each keeps what it promises.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/ice_redaction.h"
#include "base/utf8.h"
#include "local_servers/signaling/room_channel.h"
#include "local_servers/signaling/signaling_http.h"
#include "native_webrtc/signalling_text.h"
#include "records/json/value.h"

namespace {

namespace json = velmora::json;
namespace signaling = velmora::signaling;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "signaling_message_fuzz: %s\n", what);
  std::abort();
}

void check_route(std::string_view text) {
  const auto route = signaling::route_signaling_target(text);
  if (route.kind == signaling::SignalingRoute::Kind::room) {
    if (route.room_id.empty() || !velmora::base::is_valid_utf8(route.room_id)) {
      fail("a room id that is empty or not UTF-8");
    }
  } else if (!route.room_id.empty()) {
    fail("a room id on another route");
  }
  const auto answer = signaling::answer_signaling_request("GET", text, false);
  if (answer.status < 200 || answer.status > 499) {
    fail("an answer status out of range");
  }
}

// Every key left in the debug line is followed by the mask or by the end of its value, and a
// line cut to its limit stays UTF-8 when the message was.
void check_redaction(std::string_view text) {
  const std::string cut = signaling::message_log_text(text);
  if (cut.size() > signaling::kLoggedMessageLimit + 32) {
    fail("a debug line over its limit");
  }
  if (velmora::base::is_valid_utf8(text) && !velmora::base::is_valid_utf8(cut)) {
    fail("a debug line cut inside a character");
  }
  const std::string line = velmora::base::redact_ice_credentials(text);
  for (std::string_view key : {"a=ice-pwd:", "a=ice-ufrag:"}) {
    for (auto at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
      const std::string_view rest = std::string_view(line).substr(at + key.size());
      if (!rest.empty() && !rest.starts_with("<redacted>") && rest[0] != '\\' && rest[0] != '"' &&
          rest[0] != '\r' && rest[0] != '\n') {
        fail("a credential left in the debug line");
      }
    }
  }
}

// What the sender reads of a room message: an answer's SDP, a candidate's type and address.
void check_message(std::string_view text) {
  auto message = json::parse(text);
  if (!message || !message->is_object()) {
    return;
  }
  const json::Value& type = (*message)["type"];
  if (type == "answer" && message->contains("sdp") && (*message)["sdp"].is_string()) {
    const std::string sdp = (*message)["sdp"].get<std::string>();
    const json::Value summary = velmora::native_webrtc::summarize_sdp(sdp);
    const auto lines = static_cast<std::uint64_t>(std::count(sdp.begin(), sdp.end(), '\n')) + 1;
    if (summary["length"].get<std::uint64_t>() != sdp.size() ||
        summary["media_sections"].get<std::uint64_t>() > lines ||
        summary["candidate_lines"].get<std::uint64_t>() > lines) {
      fail("an SDP summary that does not fit its text");
    }
  }
  if (type == "candidate" && message->contains("candidate") &&
      (*message)["candidate"].is_object() && (*message)["candidate"].contains("candidate") &&
      (*message)["candidate"]["candidate"].is_string()) {
    const std::string line = (*message)["candidate"]["candidate"].get<std::string>();
    for (const auto& token : {velmora::native_webrtc::parse_candidate_type(line),
                              velmora::native_webrtc::parse_candidate_address(line)}) {
      if (token && (token->empty() || line.find(*token) == std::string::npos)) {
        fail("a candidate field that is not a token of its line");
      }
    }
  }
}

// The input's bytes as a script: each byte below 200 publishes a message of eight times that
// many bytes, a higher one lets one of two members read. The ring never holds more than its budget
// (or its one newest message), and a member reads in order or is told it lagged.
void check_ring(std::string_view script) {
  constexpr std::size_t kBudget = 512;
  auto room = std::make_shared<signaling::RoomChannel>(8, kBudget);
  auto wake = std::make_shared<std::function<void()>>([] {});
  std::unique_ptr<signaling::RoomSubscription> members[2] = {room->subscribe(wake),
                                                             room->subscribe(wake)};
  std::uint64_t next_seen[2] = {0, 0};
  std::uint64_t published = 0;
  std::size_t largest = 0;
  for (unsigned char step : script) {
    if (step < 200) {
      std::string message = std::to_string(published++) + ":";
      message.resize(message.size() + step * 8u, 'm');
      largest = std::max(largest, message.size());
      room->publish(std::move(message));
      if (room->buffered_bytes() > std::max(kBudget, largest)) {
        fail("the ring holds more than its budget");
      }
      continue;
    }
    const int who = step & 1;
    if (!members[who]) {
      continue;
    }
    signaling::RoomMessage out;
    switch (members[who]->take(out)) {
    case signaling::RoomSubscription::Next::message: {
      const std::uint64_t number = std::stoull(out->substr(0, out->find(':')));
      if (number != next_seen[who]) {
        fail("a member skipped, repeated or reordered a message without lagging");
      }
      next_seen[who] = number + 1;
      break;
    }
    case signaling::RoomSubscription::Next::lagged:
      members[who].reset();  // as the server closes it
      break;
    case signaling::RoomSubscription::Next::empty:
      if (next_seen[who] != published) {
        fail("a member found nothing while messages were waiting");
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_route(text);
  check_redaction(text);
  check_message(text);
  check_ring(text);
  return 0;
}
