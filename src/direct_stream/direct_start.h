// The direct start: GStreamer preparation, the audio probe, the television's wake-up and
// negotiation, the stop of the session before, the channels, the pipeline and the
// registration, all raced against one total budget.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/managed_states.h"
#include "direct_stream/channel_handles.h"
#include "direct_stream/session_registry.h"
#include "records/records/mirroring.h"
#include "records/records/negotiation.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace velmora::direct_stream {

// What the start needs of the running application.
struct DirectStartDeps {
  app::StreamingState* state = nullptr;
  boost::asio::io_context* io = nullptr;
  boost::asio::thread_pool* blocking = nullptr;
  RegistryGate* gate = nullptr;
  ChannelContext channels;
};

using StartAnswer = std::expected<records::DirectNegotiationResult, std::string>;

// `capture` holds the command's source and crop arguments; the start fills in the rest. A
// refused or unanswered negotiation and a spent budget answer a result with `success`
// false; a failure after a successful negotiation answers its text. A task of the runtime.
boost::asio::awaitable<StartAnswer> start_direct_streaming(const DirectStartDeps& deps,
                                                           records::DirectNegotiationConfig config,
                                                           records::MirrorConfig capture);

}  // namespace velmora::direct_stream
