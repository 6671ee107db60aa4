// Receiver tasks: coroutines on the shared runtime behind a handle that can cancel them. A
// cancelled task stops at its next suspension point; its frame, and so its sockets, go with it.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace velmora::receiver {

namespace detail {
struct TaskControl;
}

// Copies share one task. Releasing a handle neither cancels nor waits for the task.
class TaskHandle {
public:
  TaskHandle() = default;

  // Any thread. Nothing happens when the task has ended or was never started.
  void cancel() const;
  // The body returned, threw or was cancelled.
  bool is_finished() const;

private:
  friend TaskHandle spawn_task(const boost::asio::any_io_executor& executor,
                               boost::asio::awaitable<void> body,
                               std::string name);
  explicit TaskHandle(std::shared_ptr<detail::TaskControl> control);

  std::shared_ptr<detail::TaskControl> control_;
};

// Runs `body` on its own strand of `executor`. An exception other than the cancellation is
// logged with `name`.
TaskHandle spawn_task(const boost::asio::any_io_executor& executor,
                      boost::asio::awaitable<void> body,
                      std::string name);

}  // namespace velmora::receiver
