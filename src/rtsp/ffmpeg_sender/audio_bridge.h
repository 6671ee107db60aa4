// The system-audio bridge of the ffmpeg sender: captures what the default output plays and
// writes it, cut into whole chunks, as raw float32 PCM into ffmpeg's loopback audio input.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio_loopback/loopback_capture.h"
#include "rtsp/loopback_audio_bridge.h"

namespace velmora::rtsp {

struct LoopbackAudioBridgeConfig {
  std::uint16_t tcp_port = 0;
  std::uint32_t sample_rate = 48000;
  std::uint8_t channels = 2;
  std::uint64_t chunk_frames = 480;
};

// The handle of a running bridge; releasing it stops the bridge. stop() is idempotent.
class RunningLoopbackAudioBridge : public LoopbackAudioBridge {
public:
  // The bridge's last failure text, once its thread ended with one.
  virtual std::optional<std::string> status() = 0;
  // Whether the stop flag is set (by a stop, the writer or a failure).
  virtual bool stop_requested() const = 0;
};

// Blocks until the bridge is connected and capturing (at most 8 s, then until its thread has
// ended). `open_capture` runs on the bridge's thread; the default is the PulseAudio monitor.
std::expected<std::shared_ptr<RunningLoopbackAudioBridge>, std::string>
start_windows_loopback_audio_bridge(
    const LoopbackAudioBridgeConfig& config,
    audio_loopback::LoopbackCaptureOpener open_capture = audio_loopback::open_pulse_loopback);

}  // namespace velmora::rtsp
