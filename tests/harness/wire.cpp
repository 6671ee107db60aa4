// Call decoding and answer writing for both harness transports (WebSocket and stdio).
#include "tests/harness/wire.h"

#include "records/json/writer.h"

namespace velmora::harness {

std::expected<CallMessage, CallRefusal> decode_call_message(std::string_view text) {
  auto message = json::parse(text);
  if (!message || !message->is_object()) {
    return std::unexpected(CallRefusal{
        nullptr, "invalid message: " + (message ? std::string("not an object") : message.error())});
  }
  CallMessage call;
  if (auto id = message->find("id"); id != message->end()) {
    call.id = *id;
  }
  auto cmd = message->find("cmd");
  if (cmd == message->end() || !cmd->is_string()) {
    return std::unexpected(CallRefusal{call.id, "invalid message: no cmd"});
  }
  call.cmd = cmd->get<std::string>();
  auto args = message->find("args");
  call.args = args != message->end() && !args->is_null() ? *args : json::Value::object();
  if (auto w = message->find("window"); w != message->end() && w->is_string()) {
    call.window = w->get<std::string>();
  }
  return call;
}

std::string answer_text(const json::Value& id, bool ok, const json::Value& value) {
  // Written in place, keys in the order a value would sort them, so a large result (a file
  // preview) is not copied into an answer object first.
  json::Writer w(json::Layout::compact);
  w.begin_object();
  if (!ok) {
    w.key("error");
    w.value(value);
  }
  w.key("id");
  w.value(id);
  w.key("ok");
  w.boolean(ok);
  if (ok) {
    w.key("result");
    w.value(value);
  }
  w.end_object();
  return w.take();
}

std::string event_text(const std::string& name, const json::Value& payload) {
  return json::write_compact(json::Value{{"event", name}, {"payload", payload}});
}

}  // namespace velmora::harness
