// Threads that belong to one owner: started named, woken and joined together when the owner
// stops, so no thread outlives what it works on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::base {

class ThreadGroup {
public:
  ThreadGroup() = default;
  // Stops and joins, as stop_and_join.
  ~ThreadGroup();

  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `body` on a new thread named `name` (at most 15 characters reach the kernel; empty
  // leaves the thread unnamed; it keeps its creator's). `on_stop` runs once when the group
  // stops, before the waits end and the join, to make a body that waits on something else
  // return; it may wait for its body unless that body waits in wait_for. Fails once the group
  // is stopping or when no thread can be made. Any thread.
  std::expected<void, std::string>
  start(std::string name, std::function<void()> body, std::function<void()> on_stop = {});

  // Waits for `duration` or until the group stops; false when it stops. Any thread.
  bool wait_for(std::chrono::microseconds duration);

  bool is_stopping() const;

  // Runs the stop hooks, then wakes every wait_for and joins every thread; later starts fail.
  // Never from a thread of the group.
  void stop_and_join();

  // Threads started and not yet joined.
  std::size_t size() const;

private:
  struct Member {
    std::thread thread;
    std::function<void()> on_stop;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void join_finished_locked();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // no more starts; the hooks are running
  bool woken_ = false;     // the waits have ended
  std::list<Member> members_;
};

}  // namespace velmora::base
