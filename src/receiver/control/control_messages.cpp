// What one received control text does to the session record: PING, the phone's HELLO and the
// JSON reports, with their replies and log lines.
#include "receiver/control/control_messages.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/control/control_log.h"
#include "records/json/value.h"

namespace velmora::receiver {

namespace {

using json::Value;

constexpr std::string_view kPingPrefix = "PING|";
constexpr std::string_view kHelloPrefix = "HELLO|";

std::string_view bool_text(bool value) {
  return value ? "true" : "false";
}

// The value of the first part after the keyword that begins with `key` and "=".
std::optional<std::string_view> line_field(std::string_view line, std::string_view key) {
  std::size_t start = line.find('|');
  while (start != std::string_view::npos) {
    const std::size_t end = line.find('|', start + 1);
    auto part = line.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
    if (part.size() > key.size() && part.starts_with(key) && part[key.size()] == '=') {
      return part.substr(key.size() + 1);
    }
    start = end;
  }
  return std::nullopt;
}

std::uint64_t wall_clock_micros() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
  return micros > 0 ? static_cast<std::uint64_t>(micros) : 0;
}

// A signed 32-bit decimal with an optional sign, nothing else.
std::optional<std::int32_t> parse_i32(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') {
      return std::nullopt;
    }
  }
  std::int32_t value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || ptr != end || text.empty()) {
    return std::nullopt;
  }
  return value;
}

ReceiverFeatureSet split_features(std::string_view text) {
  ReceiverFeatureSet names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    names.emplace(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) {
      return names;
    }
    start = comma + 1;
  }
}

ReceiverFeatureSet intersect(const ReceiverFeatureSet& a, const ReceiverFeatureSet& b) {
  ReceiverFeatureSet out;
  for (const auto& name : a) {
    if (b.contains(name)) {
      out.insert(name);
    }
  }
  return out;
}

ReceiverFeatureSet own_feature_names() {
  ReceiverFeatureSet names;
  for (auto feature : receiver_own_features()) {
    names.emplace(receiver_feature_name(feature));
  }
  return names;
}

// Member access on a message; anything but an object has no members.
const Value* member(const Value& message, std::string_view key) {
  if (!message.is_object()) {
    return nullptr;
  }
  auto it = message.find(key);
  return it == message.end() ? nullptr : &*it;
}

bool bool_member(const Value& message, std::string_view key, bool fallback) {
  const Value* value = member(message, key);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

std::optional<std::string> string_member(const Value& message, std::string_view key) {
  const Value* value = member(message, key);
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

// An integer 0 to 2^64-1; anything else is 0.
std::uint64_t seq_member(const Value& message) {
  const Value* value = member(message, "seq");
  if (value == nullptr) {
    return 0;
  }
  if (value->is_number_unsigned()) {
    return value->get<std::uint64_t>();
  }
  if (value->is_number_integer()) {
    const auto signed_value = value->get<std::int64_t>();
    return signed_value >= 0 ? static_cast<std::uint64_t>(signed_value) : 0;
  }
  return 0;
}

// An integer that fits in 64 signed bits, else none.
std::optional<std::int64_t> i64_member(const Value& message, std::string_view key) {
  const Value* value = member(message, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(unsigned_value);
  }
  if (value->is_number_integer()) {
    return value->get<std::int64_t>();
  }
  return std::nullopt;
}

std::size_t count_characters(std::string_view utf8) {
  std::size_t count = 0;
  for (unsigned char byte : utf8) {
    count += (byte & 0xC0) != 0x80 ? 1 : 0;
  }
  return count;
}

std::string ping_reply(std::string_view text) {
  const auto t = line_field(text, "t").value_or("");
  return "PONG|t=" + std::string(t) + "|pt=" + std::to_string(wall_clock_micros());
}

std::string hello_reply(std::string_view text, ReceiverSession& session) {
  const auto session_id = line_field(text, "sessionId");
  if (!session.session_id || !session_id || *session.session_id != *session_id) {
    session.control_authenticated = false;
    session.control_error = "控制连接会话校验失败，请重新开始镜像";
    session.control_error_operation = "hello";
    tcp_server_log()->warn("Rejected unauthenticated Pontiro control HELLO");
    return R"({"message":"session authentication failed","type":"control_error"})";
  }
  session.control_authenticated = true;
  session.control_error.reset();
  session.control_error_operation.reset();

  if (auto proto = line_field(text, "protoVersion")) {
    if (auto h = parse_i32(*proto)) {
      const std::int32_t v = session.protocol_version;
      if (*h < v) {
        tcp_server_log()->info("[Pontiro Control] HELLO 的 protoVersion=" + std::to_string(*h) +
                               " 低于信令阶段协商出的 " + std::to_string(v) + "，取更低者");
        session.protocol_version = *h;
      } else if (*h > v) {
        tcp_server_log()->info("[Pontiro Control] HELLO 的 protoVersion=" + std::to_string(*h) +
                               " 高于信令阶段协商出的 " + std::to_string(v) + "，按更保守的 " +
                               std::to_string(v) + " 走");
      }
    }
  }

  if (auto features = line_field(text, "features")) {
    const auto declared = split_features(*features);
    auto phone = intersect(declared, session.phone_features);
    if (phone != session.phone_features) {
      tcp_server_log()->info("[Pontiro Control] HELLO 声明的能力位 [" +
                             join_feature_names(declared) + "] 与信令阶段 [" +
                             join_feature_names(session.phone_features) + "] 不一致，取交集 [" +
                             join_feature_names(phone) + "]");
    }
    session.negotiated_features = intersect(phone, own_feature_names());
    session.phone_features = std::move(phone);
  }
  return R"({"type":"status_request"})";
}

void on_control_status(const Value& message, ReceiverSession& session) {
  session.phone_accessibility_enabled = bool_member(message, "accessibilityEnabled", false);
  session.phone_ime_enabled = bool_member(message, "imeEnabled", false);
  session.phone_ime_selected = bool_member(message, "imeSelected", false);
  session.phone_remote_enabled = bool_member(message, "remoteEnabled", false);
  tcp_server_log()->info(std::string("[Pontiro Control] phone status accessibility=") +
                         std::string(bool_text(session.phone_accessibility_enabled)) +
                         " ime_enabled=" + std::string(bool_text(session.phone_ime_enabled)) +
                         " ime_selected=" + std::string(bool_text(session.phone_ime_selected)) +
                         " remote_enabled=" + std::string(bool_text(session.phone_remote_enabled)));
}

void on_control_ack(const Value& message, ReceiverSession& session) {
  const auto operation = string_member(message, "operation").value_or("");
  const auto seq = seq_member(message);
  const bool ok = bool_member(message, "ok", false);
  auto text = string_member(message, "message");
  const auto path = string_member(message, "path");
  tcp_server_log()->info("[Pontiro Control] phone acknowledged operation=" + operation +
                         " seq=" + std::to_string(seq) + " ok=" + std::string(bool_text(ok)) +
                         " path=" + path.value_or("-"));
  if (ok) {
    session.control_error.reset();
    session.control_error_operation.reset();
    if (operation == "touch") {
      session.last_touch_seq = seq;
      session.touch_status_text = "手机已接收触摸指令";
      tcp_server_log()->info("[Pontiro Control] phone acknowledged touch seq=" +
                             std::to_string(seq));
    }
    return;
  }
  if (operation == "control_enable") {
    session.phone_remote_enabled = false;
  }
  session.control_error = std::move(text);
  session.control_error_operation = operation;
}

void on_touch_result(const Value& message, ReceiverSession& session) {
  const auto seq = seq_member(message);
  const auto phase = string_member(message, "phase").value_or("unknown");
  const bool ok = bool_member(message, "ok", false);
  session.last_touch_seq = seq;
  if (ok) {
    session.touch_status_text =
        phase == "completed" ? "手机已完成触摸手势" : "手机正在执行触摸手势";
  } else {
    std::string text;
    if (phase == "cancelled") {
      text = "触摸手势被 Android 系统取消";
    } else {
      text = string_member(message, "message").value_or("手机执行触摸失败");
    }
    session.touch_status_text = text;
    session.control_error = std::move(text);
    session.control_error_operation = "touch";
  }
  tcp_server_log()->info("[Pontiro Control] touch result seq=" + std::to_string(seq) +
                         " phase=" + phase + " ok=" + std::string(bool_text(ok)));
}

void on_text_state(const Value& message, ReceiverSession& session) {
  ReceiverTextState state;
  state.text = string_member(message, "text").value_or("");
  const auto cursor = i64_member(message, "cursor").value_or(0);
  state.cursor = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(cursor, 0, std::numeric_limits<std::int32_t>::max()));
  state.focused = bool_member(message, "focused", true);
  ++session.text_state_revision;
  tcp_server_log()->debug(
      "[Pontiro Control] phone text state revision=" + std::to_string(session.text_state_revision) +
      " focused=" + std::string(bool_text(state.focused)) + " cursor=" +
      std::to_string(state.cursor) + " len=" + std::to_string(count_characters(state.text)));
  session.text_state = std::move(state);
}

// The six values, or none when one lies outside 32 signed bits.
std::optional<ReceiverVideoSize> read_display_info(const Value& message) {
  std::int32_t fields[6] = {};
  constexpr std::string_view kKeys[6] = {"frameWidth", "frameHeight",  "contentX",
                                         "contentY",   "contentWidth", "contentHeight"};
  for (int i = 0; i < 6; ++i) {
    const Value* value = member(message, kKeys[i]);
    if (value == nullptr || !value->is_number_integer()) {
      continue;  // missing or not an integer: 0
    }
    const auto wide = i64_member(message, kKeys[i]);
    if (!wide || *wide < std::numeric_limits<std::int32_t>::min() ||
        *wide > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    fields[i] = static_cast<std::int32_t>(*wide);
  }
  return ReceiverVideoSize{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
}

bool display_info_fits(const ReceiverVideoSize& size) {
  // In 64 bits, so the sums cannot overflow.
  return size.frame_width >= 1 && size.frame_height >= 1 && size.content_width >= 1 &&
         size.content_height >= 1 && size.content_x >= 0 && size.content_y >= 0 &&
         std::int64_t{size.content_x} + size.content_width <= size.frame_width &&
         std::int64_t{size.content_y} + size.content_height <= size.frame_height;
}

void on_display_info(const Value& message, ReceiverSession& session, ReceiverMediaSink* sink) {
  auto size = read_display_info(message);
  if (!size || !display_info_fits(*size)) {
    return;
  }
  session.display_info = *size;
  if (sink != nullptr) {
    sink->apply_display_info(*size);  // still under the session lock: session before display
  }
}

std::string unsupported_reply(std::string_view type, const Value& message) {
  Value reply = Value::object();
  reply["of"] = std::string(type);
  reply["seq"] = seq_member(message);
  reply["type"] = "unsupported";
  return json::write_compact(reply);
}

std::vector<std::string> json_replies(std::string_view text,
                                      const Value& message,
                                      ReceiverSession& session,
                                      ReceiverMediaSink* sink) {
  if (!session.control_authenticated) {
    return {};
  }
  const auto type = string_member(message, "type").value_or("");
  if (type.empty()) {
    tcp_server_log()->debug("Ignoring Pontiro control message without type: " + std::string(text));
    return {};
  }
  const ControlMessageType* entry = control_message_type_from_name(type);
  if (entry == nullptr) {
    tcp_server_log()->debug("Ignoring unknown Pontiro control message type=" + type);
    return {};
  }
  if (std::int64_t{entry->since} > session.protocol_version) {
    tcp_server_log()->warn("[Pontiro Control] 收到高于本端协议版本的消息 type=" + type +
                           " since=" + std::to_string(entry->since) + " version=" +
                           std::to_string(session.protocol_version) + "，回 unsupported");
    return {unsupported_reply(type, message)};
  }
  if (entry->direction == ControlDirection::pc_to_phone) {
    tcp_server_log()->debug("[Pontiro Control] 忽略手机发来的本端方向消息 type=" + type +
                            "（分发表标为 pc_to_phone）");
    return {};
  }
  if (type == "control_status") {
    on_control_status(message, session);
  } else if (type == "control_ack") {
    on_control_ack(message, session);
  } else if (type == "touch_result") {
    on_touch_result(message, session);
  } else if (type == "text_state") {
    on_text_state(message, session);
  } else if (type == "display_info") {
    on_display_info(message, session, sink);
  }
  return {};
}

}  // namespace

std::string control_greeting(std::uint16_t udp_control_port) {
  return "HELLO|role=tv|transport=tcp_multi_port|control=" + std::to_string(udp_control_port);
}

std::expected<std::vector<std::string>, std::string> handle_control_message(
    std::string_view text, app::PoisonMutex<ReceiverSession>& session, ReceiverMediaSink* sink) {
  if (text.size() >= kPingPrefix.size() && text.starts_with(kPingPrefix)) {
    return std::vector<std::string>{ping_reply(text)};  // no lock: works before the HELLO
  }
  if (text.size() >= kHelloPrefix.size() && text.starts_with(kHelloPrefix)) {
    auto guard = session.lock();
    if (!guard) {
      return std::unexpected(guard.error());
    }
    return std::vector<std::string>{hello_reply(text, **guard)};
  }
  auto message = json::parse(text);
  if (!message) {
    tcp_server_log()->debug("Ignoring unknown Pontiro control message: " + std::string(text));
    return std::vector<std::string>{};
  }
  auto guard = session.lock();
  if (!guard) {
    return std::unexpected(guard.error());
  }
  return json_replies(text, *message, **guard, sink);
}

}  // namespace velmora::receiver
