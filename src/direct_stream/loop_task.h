// A channel loop running as a task on the shared runtime, with the handle its owner keeps to
// abort it. Letting the handle go leaves the task running.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace velmora::direct_stream {

class LoopTask {
public:
  // Starts `task` on `io`; `name` names it in the log when it ends by an exception.
  static LoopTask
  spawn(boost::asio::io_context& io, boost::asio::awaitable<void> task, std::string name);

  LoopTask() = default;

  // Cancels the task at its current wait; it ends there. Any thread; idempotent.
  void abort() const;
  bool is_finished() const;

  struct State;

private:
  explicit LoopTask(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace velmora::direct_stream
