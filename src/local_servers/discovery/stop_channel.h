// One-shot signals between a server's start and stop operations and the tasks they spawn: the
// stop handle a task waits on, and the end of a task its stopper waits for.
#pragma once

#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace velmora::discovery {

namespace detail {
struct OneShot;
}  // namespace detail

// The sending end of a stop channel. Signalling twice is harmless; dropping the last copy
// without a signal stops the waiter as well. Any thread.
class StopSignal {
public:
  explicit StopSignal(std::shared_ptr<detail::OneShot> shot) : shot_(std::move(shot)) {}

  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  ~StopSignal();

  void signal();

private:
  std::shared_ptr<detail::OneShot> shot_;
};

// The receiving end: wait() returns once the signal is sent or the sending end is gone.
class StopWaiter {
public:
  StopWaiter() = default;

  explicit StopWaiter(std::shared_ptr<detail::OneShot> shot) : shot_(std::move(shot)) {}

  boost::asio::awaitable<void> wait();
  bool is_signalled() const;

private:
  std::shared_ptr<detail::OneShot> shot_;
};

struct StopChannel {
  std::shared_ptr<StopSignal> signal;
  StopWaiter waiter;
};

// A new channel whose waits complete on `executor`.
StopChannel make_stop_channel(const boost::asio::any_io_executor& executor);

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
