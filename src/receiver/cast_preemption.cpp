// One process-wide hook behind a mutex: installed once, called from the session watcher.
#include "receiver/cast_preemption.h"

#include <mutex>
#include <utility>

namespace velmora::receiver {

namespace {

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void()>& hook() {
  static std::function<void()> installed;
  return installed;
}

}  // namespace

void set_preempt_cast_playback(std::function<void()> preempt) {
  std::lock_guard lock(hook_mutex());
  hook() = std::move(preempt);
}

void preempt_cast_playback() {
  std::function<void()> preempt;
  {
    std::lock_guard lock(hook_mutex());
    preempt = hook();
  }
  if (preempt) {
    preempt();
  }
}

}  // namespace velmora::receiver
