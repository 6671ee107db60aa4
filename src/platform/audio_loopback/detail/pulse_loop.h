// The owners of libpulse's objects and the hand-driven loop with a deadline that every
// PulseAudio call of this area uses, so a server that accepts and then stalls cannot hold a
// caller past its limit.
#pragma once

#include <chrono>
#include <functional>

#include <pulse/pulseaudio.h>

namespace velmora::audio_loopback::detail {

using Clock = std::chrono::steady_clock;

struct MainloopFree {
  void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};

struct ContextClose {
  void operator()(pa_context* context) const {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};

struct OperationUnref {
  void operator()(pa_operation* operation) const {
    pa_operation_cancel(operation);
    pa_operation_unref(operation);
  }
};

// Runs the loop until `done` holds or the deadline passes; false at the deadline or when the
// loop fails.
inline bool
run_until(pa_mainloop* loop, Clock::time_point deadline, const std::function<bool()>& done) {
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return false;
    }
    if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 ||
        pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace velmora::audio_loopback::detail
