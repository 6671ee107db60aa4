// The tasks that drain the channel queues into the decode pipeline: the video forwarder, which
// also turns the phone's video connection coming and going into the receiver's status, window
// and pipeline start, and the audio forwarder.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "receiver/media_channels.h"
#include "receiver/media_sink.h"
#include "receiver/state.h"
#include "records/records/receiver_status.h"

namespace velmora::receiver {

inline constexpr std::string_view kCommandsLog = "velmoracast_desktop::receiver::commands";

// What a phone's arrival asks of the application around the receiver.
struct SessionHooks {
  // emit_receiver_status: the tray line, then the event; called after every unlock.
  std::function<void(const records::ReceiverStatus&)> publish_status;
  // show_phone_receiver_window with force false, run on the main thread; its error text.
  std::function<boost::asio::awaitable<std::expected<void, std::string>>()> show_receiver_window;
  // Ends the AirPlay or DLNA playback in progress; empty while there is no cast receiver.
  std::function<void()> preempt_cast_playback;
};

// What the start found, shown in the status the forwarder publishes.
struct ForwarderStatusFacts {
  std::string bind_ip;
  std::uint16_t signaling_port = 0;
  std::optional<std::string> ssid;
};

// The status a video connection change writes: "connected" or "listening" on the bind address.
records::ReceiverStatus video_connection_status(const ForwarderStatusFacts& facts, bool connected);

// Hands every video frame to the sink with its key-frame flag; on a connection change
// publishes "connected" or "listening" and, on a connect, starts the pipeline and opens the
// window. Ends when the queue closes or the task is cancelled.
boost::asio::awaitable<void> run_video_forwarder(VideoEventReceiver events,
                                                 ReceiverMediaSinkPtr sink,
                                                 SharedReceiverState state,
                                                 SessionHooks hooks,
                                                 ForwarderStatusFacts facts);

// Hands every audio frame to the sink with its configuration flag until the queue closes.
boost::asio::awaitable<void> run_audio_frame_forwarder(AudioFrameReceiver frames,
                                                       ReceiverMediaSinkPtr sink);

// Starts the pipeline for the current session unless it was already started for it: raises the
// generation first when `raise` (a video connection), so every connection starts it again.
// Answers whether it asked the pipeline to start, and the start's outcome.
std::optional<SinkOutcome>
start_pipeline_for_session(const SharedReceiverState& state, ReceiverMediaSink& sink, bool raise);

}  // namespace velmora::receiver
