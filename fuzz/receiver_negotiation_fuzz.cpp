// The negotiation on any request body (what a phone POSTs to "/cast/request", "/negotiation"
// or "/"): every answer is one JSON object, accepted or rejected as the version rules say; an
// acceptance is what the session record and the announcement carry, a rejection leaves them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/sinks/null_sink.h>

#include "logging/logging.h"
#include "receiver/session.h"
#include "receiver/signaling/negotiation.h"
#include "records/json/value.h"

namespace {

namespace rx = velmora::receiver;
namespace json = velmora::json;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "receiver_negotiation_fuzz: %s\n", what);
  std::abort();
}

void check_accepted(const json::Value& reply,
                    const rx::NegotiationAnswer& answer,
                    const rx::SignalingState& state,
                    rx::AnnouncementReceiver& announced) {
  const json::Value features =
      json::Value::array({"video_h264", "audio_aac", "touch", "key_nav", "key_enter", "text_set"});
  if (reply["status"] != "accept" || reply["sessionId"] != answer.session_id ||
      reply["protocolVersion"] != 1 || reply["proto"]["version"] != 1 ||
      reply["proto"]["minVersion"] != 1 || reply["proto"]["features"] != features ||
      reply["ports"]["video"] != state.video_port || reply["tvInfo"]["ip"] != state.ip) {
    fail("an acceptance carries other values");
  }
  auto record = state.session->lock_or_abort();
  if (record->session_id != answer.session_id || record->protocol_version != 1 ||
      record->control_authenticated || record->session_peer_ip != "10.77.0.2") {
    fail("the record does not hold the accepted session");
  }
  for (const auto& name : record->negotiated_features) {
    if (!record->phone_features.contains(name)) {
      fail("a negotiated feature the phone did not declare");
    }
  }
  auto sent = announced.try_receive();
  if (!sent || sent->session_id != answer.session_id) {
    fail("the accepted session was not announced");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::logging::install_sinks({std::make_shared<spdlog::sinks::null_sink_mt>()},
                                  spdlog::level::trace);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto [sender, announced] = rx::make_announcement_queue(rx::kAnnouncementCapacity);
  rx::SignalingState state;
  state.ip = "10.77.0.1";
  state.mac = "02:00:00:00:00:01";
  state.session_announcements = sender;
  state.session = rx::make_receiver_session();
  state.video_port = 27183;
  state.audio_port = 27184;
  state.control_port = 27185;
  state.now_micros = [] {
    return std::uint64_t{1'700'000'000'000'000};
  };

  const rx::NegotiationAnswer answer = rx::handle_negotiation(state, body, "10.77.0.2");
  auto reply = json::parse(answer.body);
  if (!reply || !reply->is_object()) {
    fail("the answer is not a JSON object");
  }
  auto parsed = json::parse(body);
  const auto request = rx::parse_negotiation_request(parsed ? *parsed : json::Value());
  const bool acceptable = request.version >= 1 && request.min_version <= 1;
  if (answer.accepted != acceptable) {
    fail("accepted against the version rules, or rejected within them");
  }
  if (answer.accepted) {
    check_accepted(*reply, answer, state, announced);
    return 0;
  }
  const char* reason = request.version < 1 ? "phone_too_old" : "pc_too_old";
  if ((*reply)["status"] != "reject" || (*reply)["rejectReason"] != reason ||
      (*reply)["protocolVersion"] != 1 || !(*reply)["message"].is_string()) {
    fail("a rejection carries other values");
  }
  if (state.session->lock_or_abort()->session_id || announced.try_receive()) {
    fail("a rejection changed the session");
  }
  return 0;
}
