// What the RTSP senders leave running in the streaming state: the in-process publisher, the
// system-audio bridge and the two child programs. Light on purpose: the managed states include it.
#pragma once

#include <expected>
#include <memory>
#include <string>

namespace velmora::rtsp {

// The in-process GStreamer publisher (gst_sender/publisher.h); releasing it stops it.
class WindowsGstreamerRtspPublisher;

// A started child program as the senders keep it. Releasing the handle leaves the program
// running; only end() stops it.
class ChildHandle {
public:
  virtual ~ChildHandle() = default;

  // Ends the program (and waits until it is gone); the error is the facility's text.
  virtual std::expected<void, std::string> end() = 0;
};

// The running system-audio bridge; releasing it stops it.
class LoopbackAudioBridge {
public:
  virtual ~LoopbackAudioBridge() = default;

  // Sets the bridge's stop flag and joins its threads.
  virtual std::expected<void, std::string> stop() = 0;
};

using PublisherPtr = std::shared_ptr<WindowsGstreamerRtspPublisher>;
using ChildHandlePtr = std::unique_ptr<ChildHandle>;
using LoopbackAudioBridgePtr = std::unique_ptr<LoopbackAudioBridge>;

}  // namespace velmora::rtsp
