// The negotiation's pure part: the lenient request reading, the version rules, the session
// record and the announcement of each accepted session.
#include "receiver/signaling/negotiation.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>

#include "logging/logging.h"
#include "receiver/receiver_flags.h"

namespace velmora::receiver {

namespace {

constexpr std::string_view kSessionIdPrefix = "tavocast_dt_";
constexpr std::string_view kPhoneTooOldMessage = "手机端版本过低，请升级手机端后再投屏";
constexpr std::string_view kPcTooOldMessage = "电脑端版本过低，请升级电脑端后再投屏";

std::vector<std::string> receiver_features_in_order() {
  std::vector<std::string> names;
  for (const ReceiverFeature feature : receiver_own_features()) {
    names.emplace_back(receiver_feature_name(feature));
  }
  return names;
}

logging::LoggerPtr negotiation_log() {
  static const logging::LoggerPtr logger = logging::get(kSignalingLogTarget);
  return logger;
}

// Whole numbers within signed 64 bits, clamped to 32 bits; anything else is the default 1.
std::int32_t read_integer(const json::Value* value) {
  if (value == nullptr) {
    return 1;
  }
  std::int64_t whole = 0;
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return 1;
    }
    whole = static_cast<std::int64_t>(u);
  } else if (value->is_number_integer()) {
    whole = value->get<std::int64_t>();
  } else {
    return 1;
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      whole, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

const json::Value* member(const json::Value* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) {
    return nullptr;
  }
  const auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

std::uint64_t system_micros() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  return micros < 0 ? 0 : static_cast<std::uint64_t>(micros);
}

std::string rejection(std::string_view reason, std::string_view message) {
  json::Value body = json::Value::object();
  body["status"] = "reject";
  body["rejectReason"] = reason;
  body["message"] = message;
  body["protocolVersion"] = kReceiverProtocolVersion;
  return json::write_compact(body);
}

std::string acceptance(const SignalingState& state,
                       const std::string& session_id,
                       std::int32_t effective_version) {
  json::Value body = json::Value::object();
  body["protocolVersion"] = kReceiverProtocolVersion;
  body["proto"] = {{"version", effective_version},
                   {"minVersion", kReceiverMinProtocolVersion},
                   {"features", receiver_features_in_order()}};
  body["status"] = "accept";
  body["sessionId"] = session_id;
  body["tvInfo"] = {{"sdkInt", 30},
                    {"versionRelease", "11"},
                    {"ip", state.ip},
                    {"mac", state.mac},
                    {"network", "wifi"}};
  body["ports"] = {
      {"video", state.video_port}, {"audio", state.audio_port}, {"control", state.control_port}};
  body["video"] = {
      {"maxTier", 3}, {"maxBitrateKbps", 12000}, {"bitrateMode", "cbr"}, {"targetFps", 60}};
  return json::write_compact(body);
}

}  // namespace

std::string make_session_id(std::uint64_t now_micros) {
  static std::atomic<std::uint64_t> last{0};
  std::uint64_t previous = last.load();
  std::uint64_t chosen = 0;
  do {
    chosen = std::max(now_micros, previous + 1);
  } while (!last.compare_exchange_weak(previous, chosen));
  return std::string(kSessionIdPrefix) + std::to_string(chosen);
}

PontiroNegotiationRequest parse_negotiation_request(const json::Value& body) {
  PontiroNegotiationRequest request;
  const json::Value* proto = member(&body, "proto");
  const json::Value* version = member(proto, "version");
  request.version = read_integer(version != nullptr ? version : member(&body, "protocolVersion"));
  request.min_version = proto != nullptr ? read_integer(member(proto, "minVersion")) : 1;
  if (const json::Value* features = member(proto, "features");
      features != nullptr && features->is_array()) {
    std::vector<std::string> names;
    for (const auto& entry : *features) {
      if (entry.is_string()) {
        names.push_back(entry.get<std::string>());
      }
    }
    request.features = std::move(names);
  }
  return request;
}

NegotiationAnswer
handle_negotiation(const SignalingState& state, std::string_view body, std::string_view peer_ip) {
  auto parsed = json::parse(body);
  const json::Value value = parsed ? std::move(*parsed) : json::Value();
  const PontiroNegotiationRequest request = parse_negotiation_request(value);

  NegotiationAnswer answer;
  if (request.version < kReceiverMinProtocolVersion) {
    negotiation_log()->warn("Pontiro 协商被拒：手机协议版本 {} 低于本端最低支持的 {}",
                            request.version, kReceiverMinProtocolVersion);
    answer.body = rejection("phone_too_old", kPhoneTooOldMessage);
    return answer;
  }
  if (request.min_version > kReceiverProtocolVersion) {
    negotiation_log()->warn("Pontiro 协商被拒：手机要求最低协议版本 {}，本端只有 {}",
                            request.min_version, kReceiverProtocolVersion);
    answer.body = rejection("pc_too_old", kPcTooOldMessage);
    return answer;
  }

  const auto features = receiver_feature_set(request.version, request.features);
  negotiation_log()->info(
      "Pontiro 协议协商：手机声明 version={} minVersion={}，有效版本={}；手机能力=[{}]，交集=[{}]",
      request.version, request.min_version, features.protocol_version,
      join_feature_names(features.phone_features),
      join_feature_names(features.negotiated_features));

  const std::string session_id =
      make_session_id(state.now_micros ? state.now_micros() : system_micros());
  if (state.session) {
    auto locked = state.session->lock();
    if (locked) {
      ReceiverSession& session = **locked;
      session.session_id = session_id;
      session.session_peer_ip = std::string(peer_ip);
      session.phone_features = features.phone_features;
      session.negotiated_features = features.negotiated_features;
      session.protocol_version = features.protocol_version;
      session.control_authenticated = false;
      session.phone_remote_enabled = false;
    }
  }
  session_closed_by_pc.store(false);
  state.session_announcements.send(session_id);

  answer.accepted = true;
  answer.session_id = session_id;
  answer.body = acceptance(state, session_id, features.protocol_version);
  return answer;
}

}  // namespace velmora::receiver
