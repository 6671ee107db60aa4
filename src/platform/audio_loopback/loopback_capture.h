// What the computer plays, captured as it plays: a record stream on the default output's
// monitor, float32 little-endian at the asked rate and channel count. On Linux the PulseAudio
// default sink's monitor stands in for the render endpoint's loopback.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace velmora::audio_loopback {

struct CapturedPacket {
  std::size_t bytes = 0;  // copied into the caller's buffer (zeros for a silent one)
  bool silent = false;    // a hole in the stream: no samples, only its length
  bool discontinuity = false;
  bool timestamp_error = false;
};

// Used from the one thread that opened it, which is also where it must be released.
class LoopbackCapture {
public:
  virtual ~LoopbackCapture() = default;

  // The stream's buffer size in frames, known once opened.
  virtual std::uint64_t buffer_frame_count() const = 0;

  // Starts the stream opened in a paused state. "Failed to start WASAPI loopback stream: ..."
  virtual std::expected<void, std::string> start() = 0;

  // The size in bytes of the next packet, 0 when none is waiting. "Failed to query WASAPI next
  // packet size: ..."
  virtual std::expected<std::size_t, std::string> next_packet_bytes() = 0;

  // Reads the packet next_packet_bytes announced into `out` (at least that large) and releases
  // it. "Failed to read WASAPI loopback samples: ..."
  virtual std::expected<CapturedPacket, std::string> read_packet(std::span<std::uint8_t> out) = 0;

  // Returns when data may be waiting, or after `limit` at the latest.
  virtual void wait(std::chrono::milliseconds limit) = 0;

  // Stops the stream; the outcome is not reported.
  virtual void stop() = 0;
};

using LoopbackCapturePtr = std::unique_ptr<LoopbackCapture>;

// Opens a capture on the calling thread; gives up, with its failure text, when `stop_flag` is
// set. The failure texts keep the bridge's prefixes with the sound server's reason.
using LoopbackCaptureOpener = std::function<std::expected<LoopbackCapturePtr, std::string>(
    std::uint32_t sample_rate, std::uint8_t channels, const std::atomic<bool>& stop_flag)>;

// The default sink's monitor on the PulseAudio server of this session, opened paused.
std::expected<LoopbackCapturePtr, std::string> open_pulse_loopback(
    std::uint32_t sample_rate, std::uint8_t channels, const std::atomic<bool>& stop_flag);

}  // namespace velmora::audio_loopback
