// getifaddrs gives AF_PACKET entries (index and hardware address) for every link, and the IP
// entries under the link's name or an alias label ("eth0:1") of it.
#include "devices/interface_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include "base/os_error.h"

namespace velmora::devices {

namespace {

struct IfaddrsFree {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

Adapter* find_adapter(InterfaceTable& table, const std::string& name) {
  for (auto& adapter : table.adapters) {
    if (adapter.name == name) {
      return &adapter;
    }
  }
  return nullptr;
}

// The adapter an IP entry belongs to: its own name, else the link of an alias label.
Adapter* adapter_for(InterfaceTable& table, const std::string& label) {
  if (auto* adapter = find_adapter(table, label)) {
    return adapter;
  }
  if (auto colon = label.find(':'); colon != std::string::npos) {
    if (auto* adapter = find_adapter(table, label.substr(0, colon))) {
      return adapter;
    }
  }
  Adapter added;
  added.index = ::if_nametoindex(label.c_str());
  added.name = label;
  table.adapters.push_back(std::move(added));
  return &table.adapters.back();
}

}  // namespace

std::expected<InterfaceTable, std::string> read_interface_table() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) {
    return std::unexpected(base::os_error_text(errno));
  }
  std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
  InterfaceTable table;
  for (ifaddrs* it = raw; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET ||
        find_adapter(table, it->ifa_name) != nullptr) {
      continue;
    }
    const auto* link = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    Adapter adapter;
    adapter.index = static_cast<unsigned>(link->sll_ifindex);
    adapter.name = it->ifa_name;
    adapter.hardware_length = std::min<std::size_t>(link->sll_halen, adapter.hardware.size());
    std::copy_n(link->sll_addr, adapter.hardware_length, adapter.hardware.begin());
    table.adapters.push_back(std::move(adapter));
  }
  for (ifaddrs* it = raw; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr) {
      continue;
    }
    const int family = it->ifa_addr->sa_family;
    char text[INET6_ADDRSTRLEN] = {};
    InterfaceAddress address;
    if (family == AF_INET) {
      const auto& in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr;
      ::inet_ntop(AF_INET, &in, text, sizeof text);
      address.is_ipv4 = true;
      address.ipv4 = ntohl(in.s_addr);
    } else if (family == AF_INET6) {
      const auto& in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr;
      ::inet_ntop(AF_INET6, &in6, text, sizeof text);
    } else {
      continue;
    }
    address.text = text;
    adapter_for(table, it->ifa_name)->addresses.push_back(std::move(address));
  }
  std::stable_sort(table.adapters.begin(), table.adapters.end(),
                   [](const Adapter& a, const Adapter& b) { return a.index < b.index; });
  return table;
}

std::string format_mac(const std::array<std::uint8_t, 8>& hardware) {
  std::string out;
  for (std::size_t i = 0; i < 6; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X", hardware[i]);
    if (i > 0) {
      out += ':';
    }
    out += byte;
  }
  return out;
}

}  // namespace velmora::devices
