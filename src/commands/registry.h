// Where each feature adds the handlers of its commands, by name. The command table is the one
// list of names, kinds and arguments; the registry holds what implements them, and
// check_against_table() is the start-up self-check between the two.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/arg_reading.h"
#include "commands/command_table.h"
#include "records/json/record.h"

namespace velmora::commands {

// A handler's result: the JSON answer, or the failure text sent unchanged.
using Answer = std::expected<json::Value, std::string>;
using Outcome = std::expected<void, std::string>;

// Dispatcher-answered and synchronous commands: main thread, answered before returning.
using SyncHandler = std::function<Answer(const Payload& payload)>;
// Asynchronous commands: a task on the shared runtime; argument reading happens inside it.
using AsyncHandler = std::function<boost::asio::awaitable<Answer>(Payload payload)>;

struct Handler {
  SyncHandler sync;
  AsyncHandler async;
};

// "<command> is not available in this build": the answer of a command no feature implements,
// after its arguments have been read.
std::string not_available_text(std::string_view command);

class CommandRegistry {
public:
  // The handler reads its own arguments.
  void add_sync(std::string_view name, SyncHandler handler);
  void add_async(std::string_view name, AsyncHandler handler);

  // The declared arguments are read in the table's order into `fn`'s parameters, whose types
  // must fit the declared kinds (see arg_reading.h); what `fn` returns becomes the answer:
  // nothing or a success without a value answers null, a record its JSON object in declared
  // key order, a failure its text.
  template <class F>
  void sync(std::string_view name, F fn);

  // The same for an asynchronous command; `fn` returns a boost::asio::awaitable and is called
  // on a runtime thread. Make `fn` a plain function or lambda that calls a coroutine function,
  // not a coroutine lambda: GCC 12 destroys a coroutine lambda's captures twice.
  template <class F>
  void async(std::string_view name, F fn);

  const Handler* find(std::string_view name) const;

  // Every disagreement between the table and the handlers: a name that is not in the table, a
  // second handler for one name, a handler of the wrong kind, parameters that do not fit the
  // declared arguments, a built command without a handler, a handler for one marked not built.
  std::vector<std::string> check_against_table() const;

private:
  // The table's row when `name` may get a handler of this kind; else notes the problem.
  const CommandSpec* accept(std::string_view name, bool is_async);
  // The same, and the parameters of a typed handler must fit the declared arguments.
  template <class F>
  const CommandSpec* accept_typed(std::string_view name, bool is_async);

  std::unordered_map<std::string_view, Handler> handlers_;
  std::vector<std::string> problems_;
};

}  // namespace velmora::commands

#include "commands/detail/typed_handler.h"

namespace velmora::commands {

template <class F>
const CommandSpec* CommandRegistry::accept_typed(std::string_view name, bool is_async) {
  const CommandSpec* row = accept(name, is_async);
  if (row == nullptr) {
    return nullptr;
  }
  if (auto misfit = detail::misfit_args<typename detail::Signature<F>::args>(*row)) {
    problems_.push_back(std::move(*misfit));
    return nullptr;
  }
  return row;
}

template <class F>
void CommandRegistry::sync(std::string_view name, F fn) {
  using Args = typename detail::Signature<F>::args;
  const CommandSpec* row = accept_typed<F>(name, false);
  if (row == nullptr) {
    return;
  }
  handlers_[row->name].sync = [row, fn = std::move(fn)](const Payload& payload) -> Answer {
    auto args = detail::read_args<Args>(*row, payload);
    if (!args) {
      return std::unexpected(std::move(args.error()));
    }
    return detail::call_and_answer(fn, std::move(*args));
  };
}

template <class F>
void CommandRegistry::async(std::string_view name, F fn) {
  using Args = typename detail::Signature<F>::args;
  const CommandSpec* row = accept_typed<F>(name, true);
  if (row == nullptr) {
    return;
  }
  auto shared = std::make_shared<const F>(std::move(fn));
  handlers_[row->name].async = [row, shared](Payload payload) {
    return detail::run_typed_task<Args>(row, shared, std::move(payload));
  };
}

}  // namespace velmora::commands
