// Lookup, hand-off to the main thread or the runtime, and the single answer of every call.
#include "commands/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "commands/detail/handlers.h"
#include "commands/unavailable.h"

namespace velmora::commands {

namespace {

using detail::Answer;
using detail::Handler;

void send(ipc::Responder responder, Answer answer) {
  if (answer) {
    std::move(responder).ok(std::move(*answer));
  } else {
    std::move(responder).fail(std::move(answer.error()));
  }
}

// The entries whose operation is missing still refuse bad arguments first, so callers see the
// same failure texts before and after the operation lands.
Answer answer_unavailable(const CommandSpec& entry, const Payload& payload) {
  if (auto checked = check_declared_args(entry, payload); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return std::unexpected(not_available_text(entry.name));
}

struct Route {
  const CommandSpec* entry = nullptr;
  Handler handler;  // both empty: not available in this build
};

boost::asio::awaitable<void>
run_task(DispatchContext& context, Route route, Payload payload, ipc::Responder responder) {
  Answer answer;
  try {
    if (route.handler.async != nullptr) {
      // Named first: GCC 12 destroys temporaries of a co_await expression twice.
      auto task = route.handler.async(context, std::move(payload));
      answer = co_await std::move(task);
    } else {
      answer = answer_unavailable(*route.entry, payload);
    }
  } catch (const std::exception& e) {
    answer = std::unexpected("command " + std::string(route.entry->name) + " failed: " + e.what());
  } catch (...) {
    answer = std::unexpected("command " + std::string(route.entry->name) + " failed");
  }
  send(std::move(responder), std::move(answer));
}

void run_sync(DispatchContext& context,
              const Route& route,
              const Payload& payload,
              ipc::Responder responder) {
  Answer answer;
  try {
    answer = route.handler.sync != nullptr ? route.handler.sync(context, payload)
                                           : answer_unavailable(*route.entry, payload);
  } catch (const std::exception& e) {
    answer = std::unexpected("command " + std::string(route.entry->name) + " failed: " + e.what());
  }
  send(std::move(responder), std::move(answer));
}

class DispatcherImpl final : public Dispatcher {
public:
  explicit DispatcherImpl(DispatchContext context) : context_(std::move(context)) {
    detail::HandlerMap handlers;
    detail::add_main_handlers(handlers);
    detail::add_mirror_handlers(handlers);
    auto table = command_table();
    routes_.reserve(table.size());
    for (const auto& entry : table) {
      Route route{&entry, {}};
      if (auto it = handlers.find(entry.name); it != handlers.end()) {
        route.handler = it->second;
      }
      bool is_async = entry.kind == CommandKind::asynchronous;
      bool built = is_async ? route.handler.async != nullptr : route.handler.sync != nullptr;
      // A built handler of the wrong kind, or one listed as missing, is a broken table.
      if (built == is_unavailable(entry.name) ||
          (is_async ? route.handler.sync != nullptr : route.handler.async != nullptr)) {
        std::fprintf(stderr, "fatal: command table and handlers disagree on %.*s\n",
                     static_cast<int>(entry.name.size()), entry.name.data());
        std::abort();
      }
      routes_.push_back(route);
    }
  }

  bool invoke_handler(ipc::Call& call, ipc::Responder& responder) override {
    const CommandSpec* entry = find_command(call.cmd);
    if (entry == nullptr) {
      return false;
    }
    const Route& route = routes_[static_cast<std::size_t>(entry - command_table().data())];
    if (entry->kind == CommandKind::asynchronous) {
      boost::asio::co_spawn(
          *context_.io, run_task(context_, route, std::move(call.payload), std::move(responder)),
          [](std::exception_ptr) {});
      return true;
    }
    if (std::this_thread::get_id() == context_.main_thread) {
      run_sync(context_, route, call.payload, std::move(responder));
      return true;
    }

    // post_to_main takes copyable functions; the call is moved through a shared holder.
    struct Pending {
      Payload payload;
      ipc::Responder responder;
    };

    auto pending =
        std::make_shared<Pending>(Pending{std::move(call.payload), std::move(responder)});
    context_.post_to_main([this, route, pending] {
      run_sync(context_, route, pending->payload, std::move(pending->responder));
    });
    return true;
  }

  ipc::CallHandler call_handler() override {
    return [this](ipc::Call call, ipc::Responder responder) {
      if (!invoke_handler(call, responder)) {
        std::move(responder).fail("Command " + call.cmd + " not found");
      }
    };
  }

private:
  DispatchContext context_;
  std::vector<Route> routes_;
};

}  // namespace

DispatcherPtr make_dispatcher(DispatchContext context) {
  return std::make_unique<DispatcherImpl>(std::move(context));
}

std::string not_available_text(std::string_view command) {
  return std::string(command) + " is not available in this build";
}

}  // namespace velmora::commands
