// The UDP responders that tell searchers on the network where the media library (port 8296) and
// the file-transfer inbox (port 8297) are: any datagram holding "type":1 or "type": 1 gets one
// JSON reply sent back to its sender.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "local_servers/discovery/stop_channel.h"

namespace velmora::discovery {

inline constexpr std::uint16_t kMediaDiscoveryPort = 8296;
inline constexpr std::uint16_t kTransferDiscoveryPort = 8297;
inline constexpr std::size_t kDiscoveryBufferSize = 1024;

enum class ResponderKind { media, transfer };

struct ResponderIdentity {
  ResponderKind kind = ResponderKind::media;
  std::string name;  // the host name, or the kind's fallback
  std::string platform = "windows";
  // Media: its own UDP port (8296); transfer: the TCP port its WebDAV server listens on.
  std::uint32_t port = kMediaDiscoveryPort;
};

// Whether the text holds "type":1 or "type": 1 anywhere; nothing else is looked at.
bool is_discovery_request(std::string_view text);

// A request worth answering: it passes the test and is neither a responder's reply (it holds
// "data") nor sent from a responder port, so two responders never answer each other.
bool should_answer(std::string_view datagram, std::uint16_t sender_port);

// The compact reply: {"data":{"device_type":"pc","id":...,"name":...,"platform":...,
// "service_role":...[,"webdav_port":...]},"type":1}.
std::string discovery_reply(const ResponderIdentity& identity);

// A UDP socket on 0.0.0.0:`port` with no options set; the system's error text on failure.
std::expected<boost::asio::ip::udp::socket, std::string>
bind_discovery_socket(const boost::asio::any_io_executor& executor, std::uint16_t port);

struct MediaResponderOptions {
  // Where the responder's plain lines go (standard output through the media server's writer).
  std::function<void(std::string_view)> print_line;
  // After this many receive errors in a row the responder waits `error_pause` before the next
  // receive instead of spinning.
  unsigned errors_before_pause = 8;
  std::chrono::milliseconds error_pause{200};
};

// Answers until `stop` fires; receive errors are dropped.
boost::asio::awaitable<void> media_discovery_responder(boost::asio::ip::udp::socket socket,
                                                       ResponderIdentity identity,
                                                       webdav::StopReceiver stop,
                                                       MediaResponderOptions options);

// Answers until `stop` fires or a receive fails; logs as "[TransferWebDAV][Lifecycle]".
boost::asio::awaitable<void> transfer_discovery_responder(boost::asio::ip::udp::socket socket,
                                                          ResponderIdentity identity,
                                                          webdav::StopReceiver stop);

}  // namespace velmora::discovery
