// The LAN scan for adb over TCP: every host 1-254 of each local /24 subnet on port 5555.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "devices/interface_table.h"
#include "records/records/device_network.h"

namespace velmora::devices {

using ScannedDevice = records::LanDevice;

inline constexpr std::uint16_t kAdbTcpPort = 5555;

struct ScanSettings {
  std::chrono::milliseconds probe_limit{200};
  // Descriptors left to the rest of the process while a scan runs.
  std::size_t descriptor_reserve = 32;
};

struct ScanTargets {
  std::vector<std::string> subnets;  // "a.b.c", in the table's order, each once
  std::vector<std::string> own;      // dotted addresses outside 127.0.0.0/8
  // Per subnet its hosts 1-254 without the own addresses, subnets in order.
  std::vector<std::string> addresses() const;
};

ScanTargets scan_targets(const InterfaceTable& table);

// Entries of /proc/self/fd.
std::size_t count_open_descriptors();

// Raises the soft open-file limit to the hard one and answers how many probes may be in flight
// with what is left: at least 1, at most `wanted`.
std::size_t probes_in_flight_cap(std::size_t wanted, std::size_t reserve);

// A task of the shared runtime. Writes its two "[Scanner]" lines to standard output. Fails with
// the table's error, "No active IPv4 network interfaces found", or when a probe's socket cannot
// be opened (a host never goes unlisted for want of a descriptor).
boost::asio::awaitable<std::expected<std::vector<ScannedDevice>, std::string>>
scan_local_network(ScanSettings settings = {});

// The same over a given table.
boost::asio::awaitable<std::expected<std::vector<ScannedDevice>, std::string>>
scan_local_network(const InterfaceTable& table, ScanSettings settings);

}  // namespace velmora::devices
