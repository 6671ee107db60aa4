// Starting, feeding and stopping the channel handles. The running flag is read under its lock
// and released before a frame is queued, so a streaming thread never waits on a loop.
#include "direct_stream/channel_handles.h"

#include <boost/asio/io_context.hpp>

#include "direct_stream/abr_controller.h"
#include "direct_stream/audio_channel.h"
#include "direct_stream/channel_loops.h"
#include "direct_stream/detail/frame_queue_impl.h"
#include "direct_stream/log.h"
#include "direct_stream/tv_control.h"
#include "direct_stream/video_channel.h"

VELMORA_DIRECT_QUEUE_INSTANTIATE(velmora::direct_stream::QueuedVideoFrame);
VELMORA_DIRECT_QUEUE_INSTANTIATE(velmora::direct_stream::QueuedAudioFrame);
VELMORA_DIRECT_QUEUE_INSTANTIATE(std::string);

namespace velmora::direct_stream {

namespace {

ChannelRunningFlag new_running_flag() {
  return std::make_shared<app::PoisonMutex<bool>>(false);
}

// Sets the flag; false when its lock is poisoned.
bool set_running(const ChannelRunningFlag& running, bool value) {
  if (running == nullptr) {
    return false;
  }
  auto guard = running->lock();
  if (!guard) {
    return false;
  }
  **guard = value;
  return true;
}

}  // namespace

AudioChannelHandle& AudioChannelHandle::operator=(AudioChannelHandle&& other) noexcept {
  if (this != &other) {
    stop_audio_channel(*this);
    host = std::move(other.host);
    port = other.port;
    running = std::move(other.running);
    frames = std::move(other.frames);
    loop = std::move(other.loop);
    stats = std::move(other.stats);
  }
  return *this;
}

AudioChannelHandle::~AudioChannelHandle() {
  stop_audio_channel(*this);
}

ControlChannelHandle& ControlChannelHandle::operator=(ControlChannelHandle&& other) noexcept {
  if (this != &other) {
    stop_control_channel(*this);
    host = std::move(other.host);
    port = other.port;
    running = std::move(other.running);
    loops = std::move(other.loops);
    stats = std::move(other.stats);
  }
  return *this;
}

ControlChannelHandle::~ControlChannelHandle() {
  stop_control_channel(*this);
}

bool is_running(const ChannelRunningFlag& running) {
  if (running == nullptr) {
    return false;
  }
  auto guard = running->lock();
  return guard && **guard;
}

void stop_channel_loop(const ChannelLoopEntry& entry) {
  set_running(entry.running, false);
}

VideoChannelHandle new_video_channel_handle(std::string host, std::uint16_t port) {
  VideoChannelHandle handle;
  handle.host = std::move(host);
  handle.port = port;
  handle.running = new_running_flag();
  handle.sender_state = std::make_shared<std::atomic<std::uint8_t>>(0);
  return handle;
}

AudioChannelHandle new_audio_channel_handle(std::string host, std::uint16_t port) {
  AudioChannelHandle handle;
  handle.host = std::move(host);
  handle.port = port;
  handle.running = new_running_flag();
  return handle;
}

ControlChannelHandle new_control_channel_handle(std::string host, std::uint16_t port) {
  ControlChannelHandle handle;
  handle.host = std::move(host);
  handle.port = port;
  handle.running = new_running_flag();
  return handle;
}

void start_video_channel(VideoChannelHandle& handle,
                         std::optional<AbrSharedState> rate,
                         DirectSessionStatsPtr stats,
                         const ChannelContext& context) {
  auto guard = handle.running->lock();
  if (!guard || **guard) {
    return;
  }
  **guard = true;
  handle.rate = rate;
  handle.stats = stats;
  auto [sender, receiver] =
      make_queue<QueuedVideoFrame>(*context.io, kVideoQueueFrames, kVideoQueueBytes);
  handle.frames = std::move(sender);
  handle.loop = LoopTask::spawn(*context.io,
                                run_video_channel_loop(VideoLoopInputs{
                                    .host = handle.host,
                                    .port = handle.port,
                                    .frames = std::move(receiver),
                                    .running = handle.running,
                                    .sender_state = handle.sender_state,
                                    .rate = std::move(rate),
                                    .stats = std::move(stats),
                                    .context = context,
                                }),
                                "video channel");
}

void push_video_frame(VideoChannelHandle& handle,
                      std::vector<std::uint8_t> data,
                      std::uint64_t pts_us,
                      bool keyframe) {
  if (!is_running(handle.running)) {
    return;
  }
  // The loop discards every waiting frame once it connects; holding them meanwhile would only
  // grow the queue while the television cannot be reached.
  if (handle.sender_state->load() == kVideoSenderConnecting) {
    return;
  }
  if (keyframe) {
    awaiting_keyframe.store(false);
  } else if (awaiting_keyframe.load()) {
    return;
  }
  if (!handle.frames.is_open()) {
    return;
  }
  QueuedVideoFrame frame{.data = std::move(data),
                         .enqueued_at = std::chrono::steady_clock::now(),
                         .pts_us = pts_us,
                         .keyframe = keyframe};
  if (handle.frames.send(std::move(frame))) {
    if (handle.stats != nullptr) {
      raise_to(handle.stats->video_queue_peak_frames, handle.frames.queued_items());
      raise_to(handle.stats->video_queue_peak_bytes, handle.frames.queued_bytes());
    }
    return;
  }
  if (handle.frames.is_closed()) {
    stream_log()->warn("pontiro-tcp-tx | Video queue disconnected! Sender state: {}",
                       static_cast<unsigned>(handle.sender_state->load()));
    return;
  }
  // Full: the deltas behind it are dropped until a key frame, which counts as a new drop.
  if (!awaiting_keyframe.exchange(true) && handle.stats != nullptr) {
    handle.stats->queue_full_drops.fetch_add(1);
  }
  if (handle.rate && handle.rate->keyframe_requested != nullptr) {
    handle.rate->keyframe_requested->store(true);
  }
}

void start_audio_channel(AudioChannelHandle& handle,
                         DirectSessionStatsPtr stats,
                         const ChannelContext& context) {
  set_running(handle.running, true);
  handle.stats = stats;
  auto [sender, receiver] = make_queue<QueuedAudioFrame>(*context.io, kAudioQueueFrames);
  handle.frames = std::move(sender);
  handle.loop = LoopTask::spawn(*context.io,
                                run_audio_channel_loop(AudioLoopInputs{
                                    .host = handle.host,
                                    .port = handle.port,
                                    .frames = std::move(receiver),
                                    .running = handle.running,
                                    .stats = std::move(stats),
                                    .context = context,
                                }),
                                "audio channel");
}

void push_audio_frame(AudioChannelHandle& handle,
                      std::vector<std::uint8_t> data,
                      std::uint64_t pts_us) {
  if (!is_running(handle.running) || !handle.frames.is_open()) {
    return;
  }
  // Full after 10 s without a connection: the oldest frame makes room.
  handle.frames.send_dropping_oldest(
      QueuedAudioFrame{.data = std::move(data), .pts_us = pts_us, .is_config = false});
}

void stop_audio_channel(AudioChannelHandle& handle) {
  if (handle.running == nullptr) {
    return;  // moved from
  }
  set_running(handle.running, false);
  handle.frames.close();
  if (handle.loop) {
    handle.loop->abort();
  }
}

void start_control_channel(ControlChannelHandle& handle,
                           const DirectVideoConfig& params,
                           bool audio_enabled,
                           const AbrSharedState& rate,
                           DirectSessionStatsPtr stats,
                           const ChannelContext& context) {
  set_running(handle.running, true);
  handle.stats = stats;
  auto [lines_out, lines] =
      make_queue<std::string>(*context.io, kControlQueueLines, kControlQueueBytes);
  auto shared_lines = std::make_shared<ControlLineSender>(std::move(lines_out));
  // The publisher keeps the rate values only: holding the slot would keep the controller alive
  // through its own publisher.
  AbrSharedState rate_values = rate;
  rate_values.controller = nullptr;
  install_abr_controller(rate, params.bitrate_kbps, make_abr_publisher(rate_values, shared_lines));
  handle.loops.push_back(LoopTask::spawn(*context.io,
                                         run_control_channel_loop(ControlLoopInputs{
                                             .host = handle.host,
                                             .port = handle.port,
                                             .lines_out = std::move(shared_lines),
                                             .lines = std::move(lines),
                                             .running = handle.running,
                                             .params = params,
                                             .audio_enabled = audio_enabled,
                                             .rate = rate,
                                             .stats = std::move(stats),
                                             .context = context,
                                         }),
                                         "control channel"));
}

void stop_control_channel(ControlChannelHandle& handle) {
  if (handle.running == nullptr) {
    return;  // moved from
  }
  set_running(handle.running, false);
  for (const LoopTask& loop : handle.loops) {
    loop.abort();
  }
}

VideoFrameReceiver open_video_queue(VideoChannelHandle& handle, boost::asio::io_context& io) {
  set_running(handle.running, true);
  auto [sender, receiver] = make_queue<QueuedVideoFrame>(io, kVideoQueueFrames, kVideoQueueBytes);
  handle.frames = std::move(sender);
  return std::move(receiver);
}

AudioFrameReceiver open_audio_queue(AudioChannelHandle& handle, boost::asio::io_context& io) {
  set_running(handle.running, true);
  auto [sender, receiver] = make_queue<QueuedAudioFrame>(io, kAudioQueueFrames);
  handle.frames = std::move(sender);
  return std::move(receiver);
}

}  // namespace velmora::direct_stream
