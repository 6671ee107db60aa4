#include "rtsp/gst_sender/publisher.h"

#include <pthread.h>

#include "rtsp/gst_sender/stop.h"

namespace velmora::rtsp {

BusThread BusThread::start(const std::string& name, std::function<void()> body) {
  BusThread started;
  started.panicked_ = std::make_shared<std::atomic<bool>>(false);
  started.thread_ = std::thread(
      [name = name.substr(0, 15), body = std::move(body), panicked = started.panicked_] {
        pthread_setname_np(pthread_self(), name.c_str());
        try {
          body();
        } catch (...) {
          // The joiner reports it; nothing leaves the thread.
          panicked->store(true);
        }
      });
  return started;
}

BusThread::~BusThread() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

bool BusThread::join() {
  if (thread_.joinable()) {
    thread_.join();
  }
  return !(panicked_ && panicked_->load());
}

WindowsGstreamerRtspPublisher::~WindowsGstreamerRtspPublisher() {
  if (pipeline) {
    (void)stop_windows_gstreamer_publisher(*this);
  }
}

}  // namespace velmora::rtsp
