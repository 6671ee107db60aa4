// The tasks that drain the channel queues into the decode pipeline: the video forwarder, which
// also turns the phone's video connection coming and going into the receiver's status, window
// and pipeline start, and the audio forwarder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "receiver/listeners.h"
#include "receiver/media_channels.h"

namespace velmora::app {
struct App;
}  // namespace velmora::app

namespace velmora::receiver {

// What the start found, shown in the status the forwarder publishes.
struct ForwarderStatusFacts {
  std::string bind_ip;
  std::uint16_t signaling_port = 0;
  std::optional<std::string> ssid;
};

// Hands every video frame to the sink with its key-frame flag; on a connection change
// publishes "connected" or "listening" and, on a connect, starts the pipeline and opens the
// window. Ends when the queue closes or the task is cancelled.
boost::asio::awaitable<void> run_video_forwarder(VideoEventReceiver events,
                                                 std::shared_ptr<ReceiverMediaSink> sink,
                                                 SharedReceiverState state,
                                                 app::App& app,
                                                 ForwarderStatusFacts facts);

// Hands every audio frame to the sink with its configuration flag until the queue closes.
boost::asio::awaitable<void> run_audio_frame_forwarder(AudioFrameReceiver frames,
                                                       std::shared_ptr<ReceiverMediaSink> sink);

}  // namespace velmora::receiver
