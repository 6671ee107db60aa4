// What the three channel loops of a direct session start with; each loop is a task on the
// shared runtime that ends when its running flag is cleared or it is aborted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "direct_stream/channel_handles.h"

namespace velmora::direct_stream {

struct VideoLoopInputs {
  std::string host;
  std::uint16_t port = 0;
  VideoFrameReceiver frames;
  ChannelRunningFlag running;
  VideoSenderState sender_state;
  std::optional<AbrSharedState> rate;
  DirectSessionStatsPtr stats;
  ChannelContext context;
};

struct AudioLoopInputs {
  std::string host;
  std::uint16_t port = 0;
  AudioFrameReceiver frames;
  ChannelRunningFlag running;
  DirectSessionStatsPtr stats;
  ChannelContext context;
};

struct ControlLoopInputs {
  std::string host;
  std::uint16_t port = 0;
  // Shared with the readers and the controller's publisher; the loop's receiving end alone
  // closes the queue.
  std::shared_ptr<ControlLineSender> lines_out;
  ControlLineReceiver lines;
  ChannelRunningFlag running;
  DirectVideoConfig params;
  bool audio_enabled = false;
  AbrSharedState rate;
  DirectSessionStatsPtr stats;
  ChannelContext context;
};

boost::asio::awaitable<void> run_control_channel_loop(ControlLoopInputs inputs);

}  // namespace velmora::direct_stream
