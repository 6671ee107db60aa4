// Lookup, hand-off to the main thread or the runtime, and the single answer of every call.
#include "commands/dispatcher.h"

#include <exception>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace velmora::commands {

namespace {

void send(ipc::Responder responder, Answer answer) {
  if (answer) {
    std::move(responder).ok(std::move(*answer));
  } else {
    std::move(responder).fail(std::move(answer.error()));
  }
}

// A command without a handler still refuses bad arguments first, so callers see the same
// failure texts before and after its feature lands.
Answer answer_unavailable(const CommandSpec& entry, const Payload& payload) {
  if (auto checked = check_declared_args(entry, payload); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return std::unexpected(not_available_text(entry.name));
}

std::string failed_text(const CommandSpec& entry, const char* what) {
  std::string text = "command " + std::string(entry.name) + " failed";
  if (what != nullptr) {
    text += std::string(": ") + what;
  }
  return text;
}

struct Route {
  const CommandSpec* entry = nullptr;
  const Handler* handler = nullptr;  // null: not available in this build
};

boost::asio::awaitable<void> run_task(Route route, Payload payload, ipc::Responder responder) {
  Answer answer;
  try {
    if (route.handler != nullptr) {
      // Named first: GCC 12 destroys temporaries of a co_await expression twice.
      auto task = route.handler->async(std::move(payload));
      answer = co_await std::move(task);
    } else {
      answer = answer_unavailable(*route.entry, payload);
    }
  } catch (const std::exception& e) {
    answer = std::unexpected(failed_text(*route.entry, e.what()));
  } catch (...) {
    answer = std::unexpected(failed_text(*route.entry, nullptr));
  }
  send(std::move(responder), std::move(answer));
}

void run_sync(const Route& route, const Payload& payload, ipc::Responder responder) {
  Answer answer;
  try {
    answer = route.handler != nullptr ? route.handler->sync(payload)
                                      : answer_unavailable(*route.entry, payload);
  } catch (const std::exception& e) {
    answer = std::unexpected(failed_text(*route.entry, e.what()));
  } catch (...) {
    answer = std::unexpected(failed_text(*route.entry, nullptr));
  }
  send(std::move(responder), std::move(answer));
}

class DispatcherImpl final : public Dispatcher {
public:
  DispatcherImpl(CommandRegistry registry, DispatcherOptions options)
      : registry_(std::move(registry)), options_(std::move(options)) {
    auto table = command_table();
    routes_.reserve(table.size());
    for (const auto& entry : table) {
      const Handler* handler = registry_.find(entry.name);
      bool is_async = entry.kind == CommandKind::asynchronous;
      if (handler != nullptr && !(is_async ? bool(handler->async) : bool(handler->sync))) {
        handler = nullptr;  // a handler of the wrong kind was refused when it was added
      }
      routes_.push_back(Route{&entry, handler});
    }
  }

  bool invoke_handler(ipc::Call& call, ipc::Responder& responder) override {
    const CommandSpec* entry = find_command(call.cmd);
    if (entry == nullptr) {
      return false;
    }
    const Route& route = routes_[static_cast<std::size_t>(entry - command_table().data())];
    if (entry->kind == CommandKind::asynchronous) {
      // A strand of its own: the awaitable operators' cancellation is not safe across the
      // runtime's threads, and commands race reads, timers and child exits with them.
      boost::asio::co_spawn(boost::asio::make_strand(*options_.io),
                            run_task(route, std::move(call.payload), std::move(responder)),
                            [](std::exception_ptr) {});
      return true;
    }
    if (std::this_thread::get_id() == options_.main_thread) {
      run_sync(route, call.payload, std::move(responder));
      return true;
    }

    // post_to_main takes copyable functions; the call is moved through a shared holder.
    struct Pending {
      Payload payload;
      ipc::Responder responder;
    };

    auto pending =
        std::make_shared<Pending>(Pending{std::move(call.payload), std::move(responder)});
    options_.post_to_main(
        [route, pending] { run_sync(route, pending->payload, std::move(pending->responder)); });
    return true;
  }

  ipc::CallHandler call_handler() override {
    return [this](ipc::Call call, ipc::Responder responder) {
      if (!invoke_handler(call, responder)) {
        std::move(responder).fail(ipc::command_not_found_text(call.cmd));
      }
    };
  }

private:
  CommandRegistry registry_;
  DispatcherOptions options_;
  std::vector<Route> routes_;
};

}  // namespace

DispatcherPtr make_dispatcher(CommandRegistry registry, DispatcherOptions options) {
  return std::make_unique<DispatcherImpl>(std::move(registry), std::move(options));
}

}  // namespace velmora::commands
