// Waiting on one-shot signals from a coroutine: a server's stop handle (the HTTP server's stop
// channel, shared by every local server) and the end of a task its stopper waits for.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "local_servers/webdav/http_server.h"

namespace velmora::discovery {

namespace detail {
struct OneShot;
}  // namespace detail

// The receiving end of a stop channel as something to co_await: wait() returns once the signal
// is sent or the sending end is gone, and may be cancelled (by an awaitable operator).
class StopWaiter {
public:
  StopWaiter() = default;
  StopWaiter(const webdav::StopReceiver& stop, const boost::asio::any_io_executor& executor);

  boost::asio::awaitable<void> wait();

private:
  std::shared_ptr<detail::OneShot> shot_;
};

// Marks the end of one spawned task; the stopper awaits it. Any thread may mark it.
class TaskDone {
public:
  explicit TaskDone(const boost::asio::any_io_executor& executor);

  void mark_done();
  // Returns at once when the task has ended already.
  boost::asio::awaitable<void> wait();

private:
  std::shared_ptr<detail::OneShot> shot_;
};

using TaskDonePtr = std::shared_ptr<TaskDone>;

}  // namespace velmora::discovery
