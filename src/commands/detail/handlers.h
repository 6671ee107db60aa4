// How the built handlers plug into the dispatcher. Included by the handler files only: it
// brings in Asio.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/arg_reading.h"
#include "commands/dispatcher.h"

namespace velmora::commands::detail {

// A handler's result: the JSON answer, or the failure text sent unchanged.
using Answer = std::expected<json::Value, std::string>;

// Dispatcher-answered and synchronous commands: main thread, answered before returning.
using SyncHandler = Answer (*)(DispatchContext& context, const Payload& payload);
// Asynchronous commands: a task on the shared runtime; argument reading happens inside it.
using AsyncHandler = boost::asio::awaitable<Answer> (*)(DispatchContext& context, Payload payload);

struct Handler {
  SyncHandler sync = nullptr;
  AsyncHandler async = nullptr;
};

using HandlerMap = std::unordered_map<std::string_view, Handler>;

// Each feature folder adds the handlers it has built.
void add_main_handlers(HandlerMap& handlers);
void add_mirror_handlers(HandlerMap& handlers);

inline Answer from_outcome(const Outcome& outcome) {
  if (!outcome) {
    return std::unexpected(outcome.error());
  }
  return json::Value(nullptr);
}

// Calls a bound operation and answers its outcome (null on success); an operation that is not
// bound answers the not-available text.
template <class F>
Answer call_op(std::string_view command, const F& op, auto&&... args) {
  if (!op) {
    return std::unexpected(not_available_text(command));
  }
  if constexpr (std::is_void_v<decltype(op(args...))>) {
    op(args...);
    return json::Value(nullptr);
  } else {
    return from_outcome(op(args...));
  }
}

// The commands whose one argument is the text "path".
inline Answer path_command(std::string_view command,
                           const std::function<Outcome(const std::string&)>& op,
                           const Payload& payload) {
  auto path = json::read_command_arg<std::string>(command, "path", payload);
  if (!path) {
    return std::unexpected(std::move(path.error()));
  }
  return call_op(command, op, *path);
}

// Runs `fn` on the main thread and resumes the calling task on its own executor with the
// result; an exception from `fn` is rethrown in the task, not in the main loop. If the main
// loop has gone, the task is destroyed and its responder answers.
template <class R>
boost::asio::awaitable<R> run_on_main(DispatchContext& context, std::function<R()> fn) {
  auto executor = co_await boost::asio::this_coro::executor;
  // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
  auto initiation = [&context, executor, fn = std::move(fn)](auto handler) mutable {
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    context.post_to_main([shared, fn, executor]() mutable {
      std::exception_ptr error;
      R result{};
      try {
        result = fn();
      } catch (...) {
        error = std::current_exception();
      }
      boost::asio::post(executor, [shared, error, result = std::move(result)]() mutable {
        std::move (*shared)(error, std::move(result));
      });
    });
  };
  R result = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                  void(std::exception_ptr, R)>(
      std::move(initiation), boost::asio::use_awaitable);
  co_return result;
}

}  // namespace velmora::commands::detail
