// One-shot responders and the process-wide event sink.
#include "ipc/ipc.h"

#include <mutex>

namespace velmora::ipc {

namespace {

std::mutex sink_mutex;
EventSink event_sink;
CallHandler call_handler;

}  // namespace

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) {
      finish(false, json::Value("command was dropped without an answer"));
    }
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) {
    finish(false, json::Value("command was dropped without an answer"));
  }
}

void Responder::ok(json::Value result) && {
  finish(true, std::move(result));
}

void Responder::fail(std::string message) && {
  finish(false, json::Value(std::move(message)));
}

void Responder::finish(bool ok, json::Value value) {
  auto sink = std::move(sink_);
  if (sink && *sink) {
    (*sink)(ok, std::move(value));
  }
}

std::string command_not_found_text(std::string_view cmd) {
  return "Command " + std::string(cmd) + " not found";
}

void set_call_handler(CallHandler handler) {
  std::lock_guard lock(sink_mutex);
  call_handler = std::move(handler);
}

CallHandler installed_call_handler() {
  std::lock_guard lock(sink_mutex);
  return call_handler;
}

void answer_ahead(std::string cmd, ObjectCallAnswer answer) {
  CallHandler next = installed_call_handler();
  set_call_handler([cmd = std::move(cmd), answer = std::move(answer),
                    next = std::move(next)](Call call, Responder responder) {
    if (call.cmd != cmd) {
      if (next) {
        next(std::move(call), std::move(responder));
      } else {
        std::move(responder).fail(command_not_found_text(call.cmd));
      }
      return;
    }
    const auto* args = std::get_if<json::Value>(&call.payload);
    auto answered = args != nullptr && args->is_object()
                        ? answer(*args)
                        : std::unexpected(cmd + " needs an object");
    if (answered) {
      std::move(responder).ok(std::move(*answered));
    } else {
      std::move(responder).fail(std::move(answered.error()));
    }
  });
}

void dispatch(Call call, Responder responder) {
  CallHandler handler;
  {
    std::lock_guard lock(sink_mutex);
    handler = call_handler;
  }
  if (!handler) {
    std::move(responder).fail(command_not_found_text(call.cmd));
    return;
  }
  handler(std::move(call), std::move(responder));
}

void set_event_sink(EventSink sink) {
  std::lock_guard lock(sink_mutex);
  event_sink = std::move(sink);
}

void emit_value(const std::string& name, const json::Value& payload) {
  EventSink sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = event_sink;
  }
  if (sink) {
    sink(name, payload);
  }
}

}  // namespace velmora::ipc
