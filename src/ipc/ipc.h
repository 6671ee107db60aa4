// The command bridge's core: one call in, exactly one answer out, and events to every web view.
// Transports (the WebKit bridge, the test harness) build calls and install the event sink.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/json/command_args.h"
#include "records/json/record.h"

namespace velmora::ipc {

using RawBytes = json::RawBytes;

// The arguments of a call: normally a JSON object of named arguments, or raw bytes.
using Payload = json::CommandPayload;

// Where the answer of one call goes. Move-only and one-shot: answering consumes it, and a
// responder dropped unanswered answers with an error, so every call gets exactly one answer.
class Responder {
public:
  using Sink = std::function<void(bool ok, json::Value result_or_error)>;

  Responder() = default;

  explicit Responder(Sink sink) : sink_(std::make_unique<Sink>(std::move(sink))) {}

  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void ok(json::Value result) &&;
  // The failure text travels unchanged to the web user interface as a JSON string.
  void fail(std::string message) &&;

  bool is_pending() const { return sink_ != nullptr; }

private:
  void finish(bool ok, json::Value value);

  std::unique_ptr<Sink> sink_;
};

struct Call {
  std::string cmd;
  Payload payload;
  // Label of the window whose page made the call ("main", "tv-console", ...); empty in tests.
  std::string window;
};

// "Command <name> not found": the answer to a name nobody serves.
std::string command_not_found_text(std::string_view cmd);

// Receives every call; the dispatcher installs itself here at start-up.
using CallHandler = std::function<void(Call call, Responder responder)>;

void set_call_handler(CallHandler handler);
// The handler installed now (empty when none), for a layer that answers some calls itself.
CallHandler installed_call_handler();
// Answers the calls named `cmd` ahead of the installed handler, which keeps every other call:
// a test hook's object arguments go to `answer`, whose error is the failure text; arguments
// that are not an object fail with "<cmd> needs an object". On the transport's thread.
using ObjectCallAnswer = std::function<std::expected<json::Value, std::string>(const json::Value&)>;
void answer_ahead(std::string cmd, ObjectCallAnswer answer);
// Hands a call from a transport to the installed handler (on the transport's thread; the
// handler decides where the work runs). Without a handler the call fails at once.
void dispatch(Call call, Responder responder);

// Events: `emit` may be called from any thread; the installed sink is responsible for getting
// the event onto the main thread and into every web view.
using EventSink = std::function<void(const std::string& name, const json::Value& payload)>;

void set_event_sink(EventSink sink);

// Any payload that is no record: a text, number, flag or null, a record's written text
// (json::written, for a payload that has to travel as a value first), or an object its Part
// builds key by key. Never a record's json::to_value: that object sorts the record's keys.
void emit_value(const std::string& name, const json::Value& payload);

// A record, or a list of them, goes out as its own written text: fields in declared order.
template <json::Written R>
void emit(const std::string& name, const R& record) {
  emit_value(name, json::written(record));
}

}  // namespace velmora::ipc
