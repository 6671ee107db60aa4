// The sending sides of a direct session's three channels: the start path creates and starts
// them, the pipeline's appsink callbacks push frames through them from GStreamer's streaming
// threads, and the loops on the runtime take the frames out of their queues.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/managed_states.h"
#include "direct_stream/control_lines.h"
#include "direct_stream/frame_queue.h"
#include "direct_stream/loop_task.h"
#include "direct_stream/session_records.h"
#include "records/json/value.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace velmora::direct_stream {

using app::ChannelLoopEntry;
using app::ChannelRunningFlag;

struct QueuedVideoFrame {
  std::vector<std::uint8_t> data;  // one access unit, byte-stream form
  std::chrono::steady_clock::time_point enqueued_at;
  std::uint64_t pts_us = 0;
  bool keyframe = false;
};

struct QueuedAudioFrame {
  std::vector<std::uint8_t> data;  // one raw AAC frame, or the AudioSpecificConfig
  std::uint64_t pts_us = 0;
  bool is_config = false;
};

using VideoFrameSender = QueueSender<QueuedVideoFrame>;
using VideoFrameReceiver = QueueReceiver<QueuedVideoFrame>;
using AudioFrameSender = QueueSender<QueuedAudioFrame>;
using AudioFrameReceiver = QueueReceiver<QueuedAudioFrame>;

// Where the video loop stands, written by the loop and read for the producer's warning: 0
// waiting for a frame, 1 connecting, 2 connected, 3 header, 4 payload, 6 frame written.
using VideoSenderState = std::shared_ptr<std::atomic<std::uint8_t>>;
inline constexpr std::uint8_t kVideoSenderConnecting = 1;

// While set, delta frames are dropped before they are queued; the next keyframe clears it.
// Process-wide, read and written without a lock.
inline std::atomic<bool> awaiting_keyframe{false};

// The video queue's bounds. Its loop drops what waited 800 ms, but while a write waits (up to
// its 10 s limit) nothing is taken out: a frame that finds the queue full is dropped instead.
inline constexpr std::size_t kVideoQueueFrames = 120;
inline constexpr std::size_t kVideoQueueBytes = std::size_t{16} << 20;

// What the loops use of the running application: the runtime they run on and the event path
// to the web user interface (failures are the emitter's to drop).
struct ChannelContext {
  boost::asio::io_context* io = nullptr;
  std::function<void(const std::string& name, const json::Value& payload)> emit;
};

// Move-only. Releasing it closes the frame queue (it holds the only sending end); the loop
// then ends at its next wait.
struct VideoChannelHandle {
  std::string host;
  std::uint16_t port = 0;
  ChannelRunningFlag running;
  VideoSenderState sender_state;
  VideoFrameSender frames;
  std::optional<LoopTask> loop;
  std::optional<AbrSharedState> rate;
  DirectSessionStatsPtr stats;
};

// Move-only; releasing it stops the channel (stop_audio_channel).
struct AudioChannelHandle {
  AudioChannelHandle() = default;
  AudioChannelHandle(AudioChannelHandle&& other) noexcept = default;
  AudioChannelHandle& operator=(AudioChannelHandle&& other) noexcept;
  AudioChannelHandle(const AudioChannelHandle&) = delete;
  AudioChannelHandle& operator=(const AudioChannelHandle&) = delete;
  ~AudioChannelHandle();

  std::string host;
  std::uint16_t port = 0;
  ChannelRunningFlag running;
  AudioFrameSender frames;
  std::optional<LoopTask> loop;
  DirectSessionStatsPtr stats;
};

// Move-only; releasing it stops the channel (stop_control_channel).
struct ControlChannelHandle {
  ControlChannelHandle() = default;
  ControlChannelHandle(ControlChannelHandle&& other) noexcept = default;
  ControlChannelHandle& operator=(ControlChannelHandle&& other) noexcept;
  ControlChannelHandle(const ControlChannelHandle&) = delete;
  ControlChannelHandle& operator=(const ControlChannelHandle&) = delete;
  ~ControlChannelHandle();

  std::string host;
  std::uint16_t port = 0;
  ChannelRunningFlag running;
  std::vector<LoopTask> loops;
  DirectSessionStatsPtr stats;
};

// The flag under its lock; a missing or poisoned flag reads as not running.
bool is_running(const ChannelRunningFlag& running);

// Clears the entry's flag; a poisoned flag is left as it is. Neither waits nor logs.
void stop_channel_loop(const ChannelLoopEntry& entry);

// A handle that is not running.
VideoChannelHandle new_video_channel_handle(std::string host, std::uint16_t port);
AudioChannelHandle new_audio_channel_handle(std::string host, std::uint16_t port);
ControlChannelHandle new_control_channel_handle(std::string host, std::uint16_t port);

// Starts the video loop once per running period: a handle whose flag is set is left alone.
// The flag's lock is held while the loop starts, so two concurrent starts start one loop.
void start_video_channel(VideoChannelHandle& handle,
                         std::optional<AbrSharedState> rate,
                         DirectSessionStatsPtr stats,
                         const ChannelContext& context);

// From a streaming thread; never waits. Drops the frame when the channel does not run, while
// its loop is connecting, when a keyframe is awaited and this is none, or when the queue is
// gone. A frame that finds the queue full is dropped as a stale one is: the stream waits for a
// key frame, the encoder is asked for one, and the drop counts once in queue_full_drops.
void push_video_frame(VideoChannelHandle& handle,
                      std::vector<std::uint8_t> data,
                      std::uint64_t pts_us,
                      bool keyframe);

void start_audio_channel(AudioChannelHandle& handle,
                         DirectSessionStatsPtr stats,
                         const ChannelContext& context);

// From a streaming thread; never waits; queued with is_config false. The queue holds 10 s of
// frames; beyond that the oldest goes.
void push_audio_frame(AudioChannelHandle& handle,
                      std::vector<std::uint8_t> data,
                      std::uint64_t pts_us);

// Clears the flag, closes the queue and aborts the loop.
void stop_audio_channel(AudioChannelHandle& handle);

// `params` are the session's final video parameters.
void start_control_channel(ControlChannelHandle& handle,
                           const DirectVideoConfig& params,
                           bool audio_enabled,
                           const AbrSharedState& rate,
                           DirectSessionStatsPtr stats,
                           const ChannelContext& context);

// Clears the flag and aborts every loop of the handle.
void stop_control_channel(ControlChannelHandle& handle);

// For a consumer other than the loop (tests, benchmarks): marks the handle running with a
// fresh queue and hands its receiving end over instead of starting the loop.
VideoFrameReceiver open_video_queue(VideoChannelHandle& handle, boost::asio::io_context& io);
AudioFrameReceiver open_audio_queue(AudioChannelHandle& handle, boost::asio::io_context& io);

}  // namespace velmora::direct_stream
