// The remote-control commands hand their messages to the control channel's queue and never wait
// for the phone: its later reports set the real state (control_status, control_ack).
#include "receiver/remote_control.h"

#include <algorithm>

#include "receiver/session.h"
#include "receiver/video_surface.h"
#include "records/json/value.h"

namespace velmora::receiver {

namespace {

std::expected<SharedReceiverSession, std::string> take_session(const SharedReceiverState& state) {
  auto guard = state->lock();
  if (!guard) {
    return std::unexpected(guard.error());
  }
  if (!(*guard)->session) {
    return std::unexpected(std::string(kControlStateUnavailable));
  }
  return (*guard)->session;
}

// "反控尚未开启" unless remote control is on.
std::expected<SharedReceiverSession, std::string>
session_with_remote_on(const SharedReceiverState& state) {
  auto session = take_session(state);
  if (!session) {
    return session;
  }
  auto guard = (*session)->lock();
  if (!guard) {
    return std::unexpected(std::string(kControlStateUnavailable));
  }
  if (!(*guard)->phone_remote_enabled) {
    return std::unexpected("反控尚未开启");
  }
  return session;
}

}  // namespace

std::string touch_message(const std::string& action, double x, double y, std::uint64_t seq) {
  return json::write_compact(
      json::Value{{"action", action}, {"seq", seq}, {"type", "touch"}, {"x", x}, {"y", y}});
}

std::string key_message(const std::string& key, std::uint64_t seq) {
  return json::write_compact(json::Value{{"key", key}, {"seq", seq}, {"type", "key"}});
}

std::string text_message(const std::string& text,
                         std::uint64_t seq,
                         std::optional<std::int32_t> cursor,
                         bool replace_all,
                         bool submit) {
  json::Value message{{"replaceAll", replace_all},
                      {"seq", seq},
                      {"submit", submit},
                      {"text", text},
                      {"type", "text"}};
  if (cursor) {
    message["cursor"] = static_cast<std::uint32_t>(std::max(*cursor, 0));
  }
  return json::write_compact(message);
}

std::string control_enable_message(bool enabled) {
  return json::write_compact(json::Value{{"enabled", enabled}, {"type", "control_enable"}});
}

RemoteOutcome set_receiver_remote_control_enabled(const SharedReceiverState& state, bool enabled) {
  auto session = take_session(state);
  if (!session) {
    return std::unexpected(session.error());
  }
  {
    auto guard = (*session)->lock();
    if (!guard) {
      return std::unexpected(std::string(kControlStateUnavailable));
    }
    auto& s = **guard;
    receiver_commands_log()->info(
        "[Pontiro Control] set remote enabled={} connected={} authenticated={} "
        "accessibility_enabled={}",
        enabled, s.control_tx.has_value(), s.control_authenticated, s.phone_accessibility_enabled);
    if (!s.control_tx || !s.control_authenticated) {
      return std::unexpected("手机反控通道尚未就绪，请重新开始镜像");
    }
    if (enabled && !s.phone_accessibility_enabled) {
      return std::unexpected("请先在手机上开启“Velmora反控辅助服务”");
    }
  }
  if (!enabled) {
    bool was_on = false;
    if (auto guard = (*session)->lock()) {
      was_on = (*guard)->phone_remote_enabled;
    }
    // Ends a gesture still running on the phone; the zeros go out as integers.
    if (was_on) {
      auto sent = send_receiver_control_message(
          *session, json::write_compact(json::Value{
                        {"action", "cancel"}, {"seq", 0}, {"type", "touch"}, {"x", 0}, {"y", 0}}));
      if (!sent) {
        return sent;
      }
    }
  }
  if (auto sent = send_receiver_control_message(*session, control_enable_message(enabled)); !sent) {
    return sent;
  }
  if (auto guard = (*session)->lock()) {
    (*guard)->phone_remote_enabled = enabled;
  }
  return {};
}

RemoteOutcome send_receiver_touch_event(const SharedReceiverState& state,
                                        const std::string& action,
                                        double x,
                                        double y,
                                        std::uint64_t seq) {
  if (action != "down" && action != "move" && action != "up" && action != "cancel") {
    return std::unexpected("无效的触摸动作");
  }
  auto session = session_with_remote_on(state);
  if (!session) {
    return std::unexpected(session.error());
  }
  if (action != "move") {
    receiver_commands_log()->info(
        "[Pontiro Control] sending touch seq={} action={} x={:.4f} y={:.4f}", seq, action, x, y);
  }
  return send_receiver_control_message(
      *session, touch_message(action, std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0), seq));
}

RemoteOutcome
send_receiver_key(const SharedReceiverState& state, const std::string& key, std::uint64_t seq) {
  if (key != "back" && key != "home" && key != "enter") {
    return std::unexpected("无效的按键");
  }
  auto session = session_with_remote_on(state);
  if (!session) {
    return std::unexpected(session.error());
  }
  receiver_commands_log()->info("[Pontiro Control] sending key seq={} key={}", seq, key);
  return send_receiver_control_message(*session, key_message(key, seq));
}

RemoteOutcome send_receiver_text(const SharedReceiverState& state,
                                 const std::string& text,
                                 std::uint64_t seq,
                                 std::optional<std::int32_t> cursor,
                                 bool replace_all,
                                 bool submit) {
  if (text.empty() && !replace_all) {
    return {};
  }
  auto session = session_with_remote_on(state);
  if (!session) {
    return std::unexpected(session.error());
  }
  return send_receiver_control_message(*session,
                                       text_message(text, seq, cursor, replace_all, submit));
}

std::expected<records::RemoteControlStatus, std::string>
get_receiver_remote_control_status(const SharedReceiverState& state) {
  auto session = take_session(state);
  if (!session) {
    return std::unexpected(session.error());
  }
  auto guard = (*session)->lock();
  if (!guard) {
    return std::unexpected(std::string(kControlStateUnavailable));
  }
  const auto& s = **guard;
  records::RemoteControlStatus status;
  status.connected = s.control_tx.has_value();
  status.authenticated = s.control_authenticated;
  status.enabled = s.phone_remote_enabled;
  status.accessibility_enabled = s.phone_accessibility_enabled;
  status.ime_enabled = s.phone_ime_enabled;
  status.ime_selected = s.phone_ime_selected;
  if (s.text_state) {
    status.text_state =
        records::RemoteTextState{s.text_state->focused, s.text_state->text, s.text_state->cursor};
  }
  status.text_state_revision = s.text_state_revision;
  status.error = s.control_error;
  status.error_operation = s.control_error_operation;
  status.last_touch_seq = s.last_touch_seq;
  status.last_touch_status = s.touch_status_text;
  return status;
}

}  // namespace velmora::receiver
