// The UDP wake-up that makes a television start its casting app: one compact JSON datagram per
// target port, no answer awaited.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace velmora::direct_stream {

// The datagram's text: compact, keys of every object in ascending byte order.
std::string wake_up_message(std::string_view device_name);

// The app's own port first, then 52358; 52358 and 52359 stand alone, and without a port both.
std::vector<std::uint16_t> wake_up_ports(std::optional<std::uint16_t> device_port);

// Sends the wake-up to each port of `host` in turn. Every failure is logged and swallowed. A
// task of the shared runtime; cancelling it closes the socket.
boost::asio::awaitable<void> send_udp_wakeup(std::string host,
                                             std::optional<std::uint16_t> device_port,
                                             std::string device_name);

}  // namespace velmora::direct_stream
