// The running in-process RTSP publisher as the streaming state keeps it: the playing pipeline,
// the stop flag it shares with its bus thread, and that thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gst/gst.h>

#include "base/gst_ptr.h"

namespace velmora::rtsp {

// Shared with the bus thread, which ends its loop once it reads true.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// A thread that remembers whether its body ended by an exception (a panic, to its joiner).
class BusThread {
public:
  // Runs `body` on a new thread named `name` (15 characters kept). Throws std::system_error
  // when the system refuses the thread.
  static BusThread start(const std::string& name, std::function<void()> body);

  BusThread() = default;

  BusThread(BusThread&&) noexcept = default;
  BusThread& operator=(BusThread&&) noexcept = default;
  // Joins a thread still there: threads never stay detached.
  ~BusThread();

  bool joinable() const { return thread_.joinable(); }

  // Waits for the body to end; false when it ended by an exception.
  bool join();

private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> panicked_;
};

class WindowsGstreamerRtspPublisher;
using PublisherPtr = std::shared_ptr<WindowsGstreamerRtspPublisher>;

class WindowsGstreamerRtspPublisher {
public:
  WindowsGstreamerRtspPublisher(base::GstPtr<GstElement> pipeline_in,
                                StopFlag stop_flag_in,
                                std::optional<BusThread> bus_thread_in)
      : pipeline(std::move(pipeline_in)), stop_flag(std::move(stop_flag_in)),
        bus_thread(std::move(bus_thread_in)) {}

  WindowsGstreamerRtspPublisher(const WindowsGstreamerRtspPublisher&) = delete;
  WindowsGstreamerRtspPublisher& operator=(const WindowsGstreamerRtspPublisher&) = delete;

  // Releasing stops it as stop_windows_gstreamer_publisher does, the outcome ignored.
  ~WindowsGstreamerRtspPublisher();

  base::GstPtr<GstElement> pipeline;
  StopFlag stop_flag;
  std::optional<BusThread> bus_thread;  // absent once joined
};

}  // namespace velmora::rtsp
