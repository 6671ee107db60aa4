// Real readings, or the frozen ones of a manual clock.
#include "native_webrtc/clock.h"

namespace velmora::native_webrtc {

Monotonic SenderClock::monotonic_now() const {
  std::lock_guard lock(mutex_);
  return manual_ ? monotonic_ : std::chrono::steady_clock::now();
}

Wall SenderClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return manual_ ? wall_ : std::chrono::system_clock::now();
}

std::uint64_t SenderClock::unix_ms() const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch());
  return ms.count() > 0 ? static_cast<std::uint64_t>(ms.count()) : 0;
}

void SenderClock::make_manual() {
  std::lock_guard lock(mutex_);
  if (!manual_) {
    manual_ = true;
    monotonic_ = std::chrono::steady_clock::now();
    wall_ = std::chrono::system_clock::now();
  }
}

bool SenderClock::is_manual() const {
  std::lock_guard lock(mutex_);
  return manual_;
}

void SenderClock::advance(std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  if (manual_) {
    monotonic_ += by;
    wall_ += by;
  }
}

}  // namespace velmora::native_webrtc
