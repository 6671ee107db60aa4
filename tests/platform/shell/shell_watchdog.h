// Test helper: ends a shell's run with code 2 when a test's page does not finish in time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/shell/shell.h"

namespace velmora::shell::testing {

class Watchdog {
public:
  Watchdog(Shell& shell, std::chrono::seconds limit)
      : thread_([this, &shell, limit] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            shell.post_to_main([&shell] { shell.exit(2); });
          }
        }) {}

  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace velmora::shell::testing
