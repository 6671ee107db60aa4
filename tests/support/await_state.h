// Test helper: waiting for a state that gives no notice when it changes (a file another process
// writes, a record on the network, an entry of /proc, a window on the X server): it is read
// again until it holds. The limit only bounds a test whose state never comes; a busy machine
// makes it come later, never fail.
#pragma once

#include <chrono>
#include <thread>

namespace velmora::testing {

inline constexpr std::chrono::seconds kStateLimit{60};

template <class Holds>
bool await_state(Holds holds,
                 std::chrono::milliseconds limit = kStateLimit,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (holds()) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    // The pause between two reads: there is no notice to wait on.
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace velmora::testing
