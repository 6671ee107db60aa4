// The two events by which a channel loop tells the web user interface that the television
// cannot be reached. Emission failures are the emitter's to drop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "direct_stream/channel_handles.h"
#include "records/json/record.h"

namespace velmora::direct_stream {

inline constexpr std::string_view kChannelLostEvent = "pontiro-channel-lost";
inline constexpr std::string_view kNetworkWarningEvent = "pontiro-network-warning";

struct DirectChannelLostEvent {
  std::string session_id;
  std::string channel;
  std::string host;
  std::uint16_t port = 0;
  std::uint32_t attempts = 0;
  std::uint64_t elapsed_ms = 0;
  std::string message;
};

struct DirectNetworkWarningEvent {
  std::string session_id;
  std::string channel;
  std::string host;
  std::uint16_t port = 0;
  std::string error_kind;
  std::uint32_t consecutive_timeouts = 0;
  std::string message;
};

// The payloads as emitted, keys in declaration order.
DirectChannelLostEvent make_channel_lost_event(std::string_view session_id,
                                               std::string_view channel,
                                               std::string_view host,
                                               std::uint16_t port,
                                               std::uint32_t attempts,
                                               std::chrono::nanoseconds elapsed);
DirectNetworkWarningEvent make_network_warning_event(std::string_view session_id,
                                                     std::string_view channel,
                                                     std::string_view host,
                                                     std::uint16_t port,
                                                     std::uint32_t consecutive_timeouts);

// The video loop, when it gives up reconnecting.
void emit_channel_lost(const ChannelContext& context,
                       std::string_view session_id,
                       std::string_view channel,
                       std::string_view host,
                       std::uint16_t port,
                       std::uint32_t attempts,
                       std::chrono::nanoseconds elapsed);

// Any channel loop, once, at its third connection time-out in a row.
void emit_network_warning(const ChannelContext& context,
                          std::string_view session_id,
                          std::string_view channel,
                          std::string_view host,
                          std::uint16_t port,
                          std::uint32_t consecutive_timeouts);

}  // namespace velmora::direct_stream

VELMORA_JSON_RECORD(velmora::direct_stream::DirectChannelLostEvent,
                    field("session_id", &R::session_id),
                    field("channel", &R::channel),
                    field("host", &R::host),
                    field("port", &R::port),
                    field("attempts", &R::attempts),
                    field("elapsed_ms", &R::elapsed_ms),
                    field("message", &R::message));

VELMORA_JSON_RECORD(velmora::direct_stream::DirectNetworkWarningEvent,
                    field("session_id", &R::session_id),
                    field("channel", &R::channel),
                    field("host", &R::host),
                    field("port", &R::port),
                    field("error_kind", &R::error_kind),
                    field("consecutive_timeouts", &R::consecutive_timeouts),
                    field("message", &R::message));
