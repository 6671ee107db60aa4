// Remote control of the phone: switching it on and off, touches, navigation keys and text, each
// one control message, and the status the control channel keeps. Main thread (the synchronous
// commands); the receiver state and the session are never locked together.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "receiver/state.h"
#include "records/records/receiver_status.h"

namespace velmora::receiver {

using RemoteOutcome = std::expected<void, std::string>;

// The control messages, compact with their members in ascending order.
std::string touch_message(const std::string& action, double x, double y, std::uint64_t seq);
std::string key_message(const std::string& key, std::uint64_t seq);
std::string text_message(const std::string& text,
                         std::uint64_t seq,
                         std::optional<std::int32_t> cursor,
                         bool replace_all,
                         bool submit);
std::string control_enable_message(bool enabled);

RemoteOutcome set_receiver_remote_control_enabled(const SharedReceiverState& state, bool enabled);
RemoteOutcome send_receiver_touch_event(const SharedReceiverState& state,
                                        const std::string& action,
                                        double x,
                                        double y,
                                        std::uint64_t seq);
RemoteOutcome
send_receiver_key(const SharedReceiverState& state, const std::string& key, std::uint64_t seq);
RemoteOutcome send_receiver_text(const SharedReceiverState& state,
                                 const std::string& text,
                                 std::uint64_t seq,
                                 std::optional<std::int32_t> cursor,
                                 bool replace_all,
                                 bool submit);
std::expected<records::RemoteControlStatus, std::string>
get_receiver_remote_control_status(const SharedReceiverState& state);

}  // namespace velmora::receiver
