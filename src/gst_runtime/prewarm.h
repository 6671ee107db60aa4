// The early GStreamer configuration and initialisation on the "gst-prewarm" thread, once per
// process, so that a later sender start finds it done.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora::gst {

class Prewarm {
public:
  // `work` is the configuration and initialisation; the default is the process's real one.
  explicit Prewarm(std::function<void()> work = {});
  // Waits for a prewarm still running: it holds the GStreamer start-up lock.
  ~Prewarm();

  Prewarm(const Prewarm&) = delete;
  Prewarm& operator=(const Prewarm&) = delete;

  // Starts the thread unless an earlier call did; never fails towards the caller. A thread
  // that cannot be started is logged and forgotten, so a later call tries again. Any thread.
  void request();

private:
  std::function<void()> work_;
  std::atomic<bool> started_{false};
  std::mutex mutex_;
  std::thread thread_;
};

}  // namespace velmora::gst
