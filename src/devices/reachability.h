// Is a host there, and is the maker's television service listening on it: one ping, and TCP
// connection tests of the television's casting and file-service ports.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "records/records/device_network.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::devices {

using TvServiceProbeResult = records::TvServiceProbe;

inline constexpr std::uint16_t kTvCastPort = 27181;
inline constexpr std::uint16_t kTvFilePort = 5990;
inline constexpr std::chrono::milliseconds kTvProbeLimit{900};

struct PingSettings {
  std::filesystem::path program = "/usr/bin/ping";
  std::chrono::milliseconds reply_wait{1200};
  // For the whole child, name lookup included; one that hits it is killed.
  std::chrono::milliseconds limit{5000};
};

// The ping child's argument list: one request, the reply wait, the address after "--".
std::vector<std::string> ping_arguments(const PingSettings& settings, const std::string& ip);

// True exactly when ping exits with 0. An address beginning with "-" answers false unasked.
// Runs on `pool`; never fails.
boost::asio::awaitable<bool>
ping_host(std::string ip, boost::asio::thread_pool& pool, PingSettings settings = {});

// True when a TCP connection to ip:port (an address or a host name) is made within `limit`;
// it is closed at once.
boost::asio::awaitable<bool>
probe_tcp_port(std::string ip, std::uint16_t port, std::chrono::milliseconds limit = kTvProbeLimit);

// Ports 27181 and 5990 together, then a ping when neither answers. Fails only for an address
// that is blank ("IP 为空").
boost::asio::awaitable<std::expected<TvServiceProbeResult, std::string>>
probe_tv_service(std::string ip, boost::asio::thread_pool& pool, PingSettings settings = {});

// The command's body: a blank address answers false without a ping.
boost::asio::awaitable<bool>
check_host_reachable(std::string ip, boost::asio::thread_pool& pool, PingSettings settings = {});

}  // namespace velmora::devices
