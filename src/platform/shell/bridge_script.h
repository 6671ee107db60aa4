// The page side of the WebKit bridge as text: the script injected at document start, and the
// JavaScript calls the shell evaluates to answer calls and deliver events (protocol in shell.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/json/value.h"

namespace velmora::shell {

// The script message handler's name: window.webkit.messageHandlers.velmora.
inline constexpr std::string_view kMessageHandlerName = "velmora";

// The document-start script for the window `label`: window.__VELMORA_IPC__ and the link
// interception of the shell plugin (target="_blank" http/https/mailto/tel links go to
// plugin:shell|open).
std::string bridge_script(const std::string& label);

// "window.__VELMORA_IPC__&&window.__VELMORA_IPC__.resolve(<id>,<ok>,<value>)"
std::string resolve_script(const json::Value& id, bool ok, const json::Value& value);
// "window.__VELMORA_IPC__&&window.__VELMORA_IPC__.event(<name>,<payload>)"
std::string event_script(const std::string& name, const json::Value& payload);

// One message from the page, as decoded from the script message's JSON text.
struct BridgeMessage {
  std::string kind;  // "invoke" or "plugin"
  json::Value id;    // number or text, echoed back to resolve()
  std::string cmd;
  json::Value args;  // object; {} when absent
};

// Fails with the reason for a message without a "cmd" text or an "id".
std::optional<BridgeMessage> decode_bridge_message(std::string_view json_text, std::string* error);

// JSON text that is also a safe JavaScript expression (U+2028/U+2029 escaped).
std::string js_literal(const json::Value& value);

}  // namespace velmora::shell
