// Device search: one UDP socket sends the discovery request to a known address, the broadcast
// addresses and every host of the local /24 subnets, collects replies for 2 s, then browses mDNS
// for WebDAV services; findings go through the merge rule.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "devices/discovered_devices.h"

namespace velmora::devices {

// One resolved mDNS service.
struct MdnsService {
  std::string full_name;
  std::string host_name;
  std::vector<std::string> addresses;  // texts; the first one is taken
  std::uint16_t port = 0;
  std::map<std::string, std::string> txt;
};

// Browses `service_type` for `window` and answers the services resolved in it, in the order
// they resolved; none when no browser could be made or its browse could not start. Blocks the
// calling thread for the window.
using MdnsBrowse = std::function<std::optional<std::vector<MdnsService>>(
    std::string_view service_type, std::chrono::milliseconds window)>;

struct DeviceSearchSettings {
  // Only the route to it is looked up, when no interface has a usable address.
  std::string route_probe = "8.8.8.8";
  // Empty: the mDNS step finds nothing.
  MdnsBrowse browse;
};

// The browser on the mDNS daemon (avahi-daemon).
MdnsBrowse mdns_daemon_browse();

// The discovery ports of `mode`, in order; unknown modes send nothing.
std::vector<std::uint16_t> discovery_ports(std::string_view mode);

// `payload` for one log line: control characters become escapes, so a sender cannot start a
// line of its own.
std::string escape_control_characters(std::string_view payload);

// A task of the shared runtime; it always runs to its end (at least the 2 s window). Fails
// only when the socket cannot be opened or allowed to broadcast.
boost::asio::awaitable<std::expected<std::vector<DiscoveredDevice>, std::string>>
search_devices(std::optional<std::string> mode,
               std::optional<std::string> known_ip,
               DeviceSearchSettings settings);

}  // namespace velmora::devices
