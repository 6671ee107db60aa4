// The sender's one clock: a monotonic reading for ages and deadlines and a wall reading for
// record times and Unix milliseconds. Tests switch it to manual, where it moves only when told.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace velmora::native_webrtc {

using Monotonic = std::chrono::steady_clock::time_point;
using Wall = std::chrono::system_clock::time_point;

// Any thread.
class SenderClock {
public:
  Monotonic monotonic_now() const;
  Wall wall_now() const;
  // Unix milliseconds of wall_now(); 0 before 1970.
  std::uint64_t unix_ms() const;

  // From now on both readings stand at the real time of this call and move only by advance().
  void make_manual();
  bool is_manual() const;
  // Moves a manual clock forward; a real clock ignores it.
  void advance(std::chrono::milliseconds by);

private:
  mutable std::mutex mutex_;
  bool manual_ = false;
  Monotonic monotonic_{};
  Wall wall_{};
};

}  // namespace velmora::native_webrtc
