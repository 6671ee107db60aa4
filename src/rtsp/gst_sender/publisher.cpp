#include "rtsp/gst_sender/publisher.h"

#include "rtsp/gst_sender/stop.h"

namespace velmora::rtsp {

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
