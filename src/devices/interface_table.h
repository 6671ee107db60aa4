// The system's adapter table, read once through getifaddrs: adapters in interface-index order,
// each with its hardware address and its IPv4 and IPv6 unicast addresses. Linux adapters have
// one name, which serves as both the friendly and the internal name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace velmora::devices {

struct InterfaceAddress {
  bool is_ipv4 = false;
  std::string text;        // dotted decimal, or the compressed IPv6 form
  std::uint32_t ipv4 = 0;  // IPv4 only, host byte order
};

struct Adapter {
  unsigned index = 0;
  std::string name;
  std::array<std::uint8_t, 8> hardware{};  // zero beyond its length
  std::size_t hardware_length = 0;
  std::vector<InterfaceAddress> addresses;  // in the system's order
};

struct InterfaceTable {
  std::vector<Adapter> adapters;
};

// Any thread. The failure is the system's error text.
std::expected<InterfaceTable, std::string> read_interface_table();

// Six upper-case two-digit hexadecimal bytes joined by ":" (the first six of the address).
std::string format_mac(const std::array<std::uint8_t, 8>& hardware);

}  // namespace velmora::devices
