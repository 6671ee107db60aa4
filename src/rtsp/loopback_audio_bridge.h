// The running system-audio bridge of the ffmpeg sender, as the sender stop sees it: something
// that can be stopped, and that releasing stops as well.
#pragma once

#include <expected>
#include <string>

namespace velmora::rtsp {

class LoopbackAudioBridge {
public:
  virtual ~LoopbackAudioBridge() = default;

  // Sets the bridge's stop flag and joins its threads; "Windows system audio bridge thread
  // panicked" when one of them ended by an exception. Blocks.
  virtual std::expected<void, std::string> stop() = 0;
};

}  // namespace velmora::rtsp
