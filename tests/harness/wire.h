// The harness's wire forms (ARCHITECTURE.md), apart from the hub so that they are pure: the
// decoding of a call text and the answer and event texts.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/json/value.h"

namespace velmora::harness {

// {"id":N,"cmd":"name","args":{...}} with an optional "window".
struct CallMessage {
  json::Value id;  // echoed in the answer; null when absent
  std::string cmd;
  json::Value args;                   // {} when absent or null
  std::optional<std::string> window;  // the window the call stands for, when it names one
};

// Why a text is not a call, and the id to answer with (null when none could be read).
struct CallRefusal {
  json::Value id;
  std::string text;
};

std::expected<CallMessage, CallRefusal> decode_call_message(std::string_view text);

// Answers and events as compact JSON text without a line feed.
std::string answer_text(const json::Value& id, bool ok, const json::Value& value);
std::string event_text(const std::string& name, const json::Value& payload);

}  // namespace velmora::harness
