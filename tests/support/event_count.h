// Test helper: a count of events other threads report, and a wait for it to reach a figure. The
// wait ends at the event; its limit only bounds a test whose event never comes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace velmora::testing {

class EventCount {
public:
  void add() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

  // The count once it is at least `wanted`, or the count at `limit`.
  std::size_t await_at_least(std::size_t wanted,
                             std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return count_ >= wanted; });
    return count_;
  }

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t count_ = 0;
};

}  // namespace velmora::testing
