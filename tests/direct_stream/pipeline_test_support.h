// Shared by the pipeline tests: GStreamer started as the application starts it, and a bounded
// wait for a condition another thread makes true.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <gst/gst.h>

#include "native_webrtc/gst_test_support.h"

namespace velmora::testing {

// True once `done` holds; false after `limit`. The limit only bounds a broken run.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace velmora::testing
