// What the video and audio loops share: the running-flag check, a sleep, a connection attempt
// within a limit, complete writes within a limit and the socket options.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/managed_states.h"

namespace velmora::direct_stream::detail {

boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration);

// The flag under its lock. A lock that a failed task left poisoned ends the calling task.
bool running_or_throw(const app::ChannelRunningFlag& running);

// Ends the calling task (operation_aborted) once it has been cancelled: a raced wait that a
// cancellation ended looks like any other ending.
boost::asio::awaitable<void> throw_if_cancelled();

struct ConnectOutcome {
  std::optional<boost::asio::ip::tcp::socket> socket;  // present once connected
  bool timed_out = false;
  std::string error;  // why it failed, when it failed before the limit
};

// One attempt to reach `host`:`port`, resolution included, within `limit`.
boost::asio::awaitable<ConnectOutcome>
connect_within(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit);

// Writes all of `bytes`; false on an error, or when `limit` (if given) passes first.
boost::asio::awaitable<bool> write_all(boost::asio::ip::tcp::socket& socket,
                                       std::span<const std::uint8_t> bytes,
                                       std::optional<std::chrono::milliseconds> limit);

// No delay and a 262,144-byte send buffer; failures are ignored.
void set_no_delay(boost::asio::ip::tcp::socket& socket);
void set_send_buffer(boost::asio::ip::tcp::socket& socket);

// Bytes sent on the connection that stay unacknowledged for `limit` break it: its reads and
// writes then fail. Without it the system retransmits for a quarter of an hour, and a write
// into a send buffer with room never notices a television that left the network. A failure is
// ignored.
void set_unacknowledged_limit(boost::asio::ip::tcp::socket& socket,
                              std::chrono::milliseconds limit);

}  // namespace velmora::direct_stream::detail
