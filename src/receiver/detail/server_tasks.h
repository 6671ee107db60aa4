// What one start binds and hands to its server tasks, and the binding steps themselves.
// Included by .cpp files only (Asio).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "local_servers/webdav/http_server.h"
#include "receiver/state.h"

namespace velmora::receiver {

struct BoundListener {
  boost::asio::ip::tcp::acceptor acceptor;
  std::uint16_t port = 0;
};

struct BoundControl {
  BoundListener tcp;
  // Absent when no port of the range took both sides.
  std::optional<boost::asio::ip::udp::socket> udp;
};

struct BoundSignaling {
  webdav::TcpListener listener;
  std::uint16_t port = 0;
};

struct ServerTaskInputs {
  SharedReceiverState state;
  SharedReceiverSession session;
  ReceiverMediaSinkPtr pipeline;
  // Becomes the state's connection_tasks; the listeners register their connections here.
  SharedTaskList connections;
  std::string bind_ip;
  std::string mac;
  std::optional<std::string> ssid;
  BoundSignaling signaling;
  BoundListener video;
  BoundListener audio;
  BoundControl control;
};

inline constexpr int kPortRange = 32;

// The signaling listener, for the HTTP server; SO_REUSEADDR as below.
std::expected<BoundSignaling, std::string> bind_signaling(const std::string& ip,
                                                          std::uint16_t port);

// Binds and listens with SO_REUSEADDR (never SO_REUSEPORT, so a port in use stays refused).
std::expected<BoundListener, std::string>
bind_tcp(const boost::asio::any_io_executor& executor, const std::string& ip, std::uint16_t port);

std::expected<BoundListener, std::string> bind_tcp_port_range(
    const boost::asio::any_io_executor& executor, const std::string& ip, std::uint16_t first_port);

// The TCP and UDP pair from 27185 on; a TCP-only fallback when no port takes both.
std::expected<BoundControl, std::string>
bind_control_ports(const boost::asio::any_io_executor& executor, const std::string& ip);

}  // namespace velmora::receiver
