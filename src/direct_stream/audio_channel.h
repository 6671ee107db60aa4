// The audio channel: one TCP connection to the television's audio port that announces the
// AAC configuration, forwards every queued frame in order and fills gaps with silence at the
// real-time rate. It connects once; a broken connection ends it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "direct_stream/channel_loops.h"

namespace velmora::direct_stream {

// The loop's waits; tests shorten them.
struct AudioLoopTimings {
  std::chrono::milliseconds start_delay{1600};
  std::chrono::milliseconds connect_limit{5000};
  std::chrono::milliseconds retry_delay{500};
  std::chrono::milliseconds silence_after{100};
  // Sent audio unacknowledged this long breaks the connection (its writes have no limit).
  std::chrono::milliseconds unacknowledged_limit{30000};
};

boost::asio::awaitable<void> run_audio_channel_loop(AudioLoopInputs inputs,
                                                    AudioLoopTimings timings = {});

inline constexpr std::size_t kAudioHeaderBytes = 17;
// One AAC frame: 1,024 samples at 48,000 Hz.
inline constexpr std::uint64_t kAudioFramePtsUs = 21'333;
inline constexpr std::chrono::nanoseconds kAudioFramePeriod{21'333'000};
// AAC-LC, 48,000 Hz, stereo.
inline constexpr std::array<std::uint8_t, 2> kAudioSpecificConfig{0x11, 0x90};
// One AAC-LC stereo frame of digital silence and three zero bytes.
inline constexpr std::array<std::uint8_t, 9> kSilentAacFrame{0x21, 0x10, 0x04, 0x60, 0x8C,
                                                             0x1C, 0x00, 0x00, 0x00};
// The queue keeps this many frames (10 s) while the loop cannot send; the oldest go first.
inline constexpr std::size_t kAudioQueueFrames = 469;

// The 17 bytes before a payload: type (1 audio, 3 configuration), pts, payload length + 4 and
// the sequence number, all big-endian.
std::array<std::uint8_t, kAudioHeaderBytes> audio_frame_header(bool is_config,
                                                               std::uint64_t pts_us,
                                                               std::size_t payload_bytes,
                                                               std::uint32_t sequence);

}  // namespace velmora::direct_stream
