// The video channel: one TCP connection to the television's video port that carries every
// encoded access unit behind a 16-byte header, paces large frames, drops what has gone stale
// and reconnects when the connection breaks.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "direct_stream/channel_loops.h"
#include "direct_stream/reconnect_clock.h"
#include "direct_stream/session_records.h"

namespace velmora::direct_stream {

// The loop's waits and limits; tests shorten them.
struct VideoLoopTimings {
  std::chrono::milliseconds connect_limit{5000};
  std::chrono::milliseconds write_limit{10000};
  std::chrono::milliseconds first_backoff{500};
  std::chrono::milliseconds max_backoff{5000};
  // A cycle that failed for this many whole seconds gives up the session's video.
  std::chrono::seconds give_up_after{60};
  std::chrono::milliseconds reconnect_delay{500};
  // The connection cycle's window and waits run on it; null: reconnect_clock().
  SenderClock* cycle_clock = nullptr;
};

boost::asio::awaitable<void> run_video_channel_loop(VideoLoopInputs inputs,
                                                    VideoLoopTimings timings = {});

inline constexpr std::size_t kVideoHeaderBytes = 16;
inline constexpr std::size_t kVideoChunkBytes = 65536;

// The 16 bytes before a frame's payload: pts, payload length + 4, key bit and the low 31 bits
// of the sequence number, all big-endian.
std::array<std::uint8_t, kVideoHeaderBytes> video_frame_header(std::uint64_t pts_us,
                                                               std::size_t payload_bytes,
                                                               bool keyframe,
                                                               std::uint32_t sequence);

// The encoder bitrate the loop reckons with, in bits/s: the record's value, at least 1,000,000;
// 12,000,000 without a record.
std::uint64_t video_reckoned_bitrate(const std::optional<AbrSharedState>& rate);

// The largest key frame that may go out: three seconds' worth at the reckoned bitrate.
std::uint64_t keyframe_limit_bytes(std::uint64_t bitrate_bps);

// What the frame writer needs of the socket and the clock; the loop gives it the real ones.
class VideoWire {
public:
  virtual ~VideoWire() = default;
  // Writes all of `bytes`, at most `limit`; false on an error or at the limit.
  virtual boost::asio::awaitable<bool> write(std::span<const std::uint8_t> bytes,
                                             std::chrono::milliseconds limit) = 0;
};

class PacingClock {
public:
  virtual ~PacingClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) = 0;
  // One turn of the active wait (a processor pause hint).
  virtual void pause() = 0;
};

enum class FrameWriteResult : std::uint8_t { sent, header_failed, payload_failed };

struct FrameToWrite {
  std::span<const std::uint8_t> payload;
  std::uint64_t pts_us = 0;
  bool keyframe = false;
  std::uint32_t sequence = 0;
};

// Writes one frame: the 12 header bytes, the flags-and-sequence word, then the payload in
// chunks of 65,536 bytes, each write within `write_limit`. Between chunks it paces at three
// times `bitrate_bps()` (read again for every chunk). `state` follows the steps (3 header,
// 4 payload) when given. Parameters are taken by value: the writer is a coroutine.
boost::asio::awaitable<FrameWriteResult>
write_video_frame(VideoWire& wire,
                  PacingClock& clock,
                  FrameToWrite frame,
                  std::function<std::uint64_t()> bitrate_bps,
                  std::chrono::milliseconds write_limit,
                  std::atomic<std::uint8_t>* state);

}  // namespace velmora::direct_stream
