// GStreamer for the sender's tests: initialised as the application does, with its main-loop
// thread already running, so that thread's start line never lands in a test's captured log.
#pragma once

#include <chrono>
#include <future>
#include <memory>

#include <gst/gst.h>

#include "gst_runtime/startup.h"

namespace velmora::testing {

inline bool start_sender_gstreamer() {
  if (!gst::init_gstreamer_once()) {
    return false;
  }
  // An idle callback of the default context runs on the loop thread once it loops.
  auto ran = std::make_unique<std::promise<void>>();
  auto done = ran->get_future();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        static_cast<std::promise<void>*>(p)->set_value();
        return G_SOURCE_REMOVE;
      },
      ran.release(), [](gpointer p) { delete static_cast<std::promise<void>*>(p); });
  return done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

}  // namespace velmora::testing
