// The WebRTC signaling server: "/health" and the rooms "/ws/<room>", one server per process.
// Every text message of a room goes to each of its members, the author included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace velmora::signaling {

// What one server holds at most, far above real use (a room holds the computer and a television,
// an attempt opens one room, an SDP offer is some KiB). A room's buffer is kRoomByteBudget.
inline constexpr std::size_t kMaxSignalingConnections = 64;
inline constexpr std::size_t kMaxSignalingConnectionsPerPeer = 16;
inline constexpr std::size_t kMaxSignalingRooms = 16;
inline constexpr std::size_t kMaxRoomMembers = 8;
inline constexpr std::size_t kMaxSignalingMessageBytes = 256 * 1024;

// Starts the server on 0.0.0.0:`port` (a port the system picks when that one is taken) and
// answers its port; while one runs, answers that one's port whatever was asked. A task of the
// shared runtime: the server's connections run on its executor.
boost::asio::awaitable<std::expected<std::uint16_t, std::string>>
start_signaling_server(std::uint16_t port);

// The port of the running server, if any.
std::optional<std::uint16_t> recorded_signaling_port();

}  // namespace velmora::signaling
