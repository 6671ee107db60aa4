// The command dispatcher: every command call of every window enters here, is looked up in the
// command table and is answered exactly once, on the main thread or from a runtime task.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "commands/registry.h"
#include "ipc/ipc.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace velmora::commands {

struct DispatcherOptions {
  // The shared runtime that runs the asynchronous commands; must outlive the dispatcher.
  boost::asio::io_context* io = nullptr;
  // From any thread: runs the function on the main thread.
  std::function<void(std::function<void()>)> post_to_main;
  // Synchronous calls arriving on another thread (the harness's reader) are posted there.
  std::thread::id main_thread = std::this_thread::get_id();
};

class Dispatcher {
public:
  virtual ~Dispatcher() = default;

  // true: a known command; the call and responder were taken and get exactly one answer.
  // false: unknown; both are left untouched. Any thread.
  virtual bool invoke_handler(ipc::Call& call, ipc::Responder& responder) = 0;

  // For ipc::set_call_handler: invoke_handler, and "Command <name> not found" when it refuses.
  virtual ipc::CallHandler call_handler() = 0;
};

using DispatcherPtr = std::unique_ptr<Dispatcher>;

// A command of the table without a handler in `registry` answers as one not built (the program
// refuses to start that way: see CommandRegistry::check_against_table).
DispatcherPtr make_dispatcher(CommandRegistry registry, DispatcherOptions options);

}  // namespace velmora::commands
