// Publishing the phone receiver's status: the tray's receiver line, then the event to the web
// user interface. Every status change of the receiver goes through here, after the unlock.
#pragma once

#include <functional>
#include <string>

#include "records/json/value.h"
#include "records/records/receiver_status.h"

namespace velmora::receiver {

inline constexpr const char* kReceiverStatusEvent = "pontiro-receiver-status";

struct StatusPublisher {
  // Sets the tray's receiver line to the label; any thread (it posts to the main thread).
  std::function<void(const std::string& label)> set_tray_text;
  std::function<void(const std::string& name, const json::Value& payload)> emit;
};

void emit_receiver_status(const StatusPublisher& publisher, const records::ReceiverStatus& status);

// The status's JSON form: the event's payload and get_receiver_status's answer.
json::Value receiver_status_value(const records::ReceiverStatus& status);

}  // namespace velmora::receiver
