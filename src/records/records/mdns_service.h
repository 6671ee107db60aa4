// The mDNS service record handed to the responder for registration.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::records {

struct IpAddress {
  bool is_v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four

  std::string to_string() const;
  friend auto operator<=>(const IpAddress&, const IpAddress&) = default;
};

struct MdnsServiceInfo {
  std::string service_type;  // e.g. "_webdav._tcp.local."
  std::string instance_name;
  std::string full_name;             // instance, ".", service type
  std::string host_name;             // ends in ".local."
  std::vector<IpAddress> addresses;  // each once, ascending
  std::uint16_t port = 0;
  std::map<std::string, std::string> txt_properties;
  std::uint32_t host_ttl_seconds = 120;    // address and service-location records
  std::uint32_t other_ttl_seconds = 4500;  // pointer and TXT records
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  // The responder probes the names on the network before it announces them.
  bool probe_names = true;
};

// `address_text` holds one or more addresses separated by ","; blanks around each are ignored.
// Fails on an address that does not parse and on a TXT key that is not ASCII or holds "=".
std::expected<MdnsServiceInfo, std::string>
build_mdns_service_info(std::string_view service_type,
                        std::string_view instance_name,
                        std::string_view host_name,
                        std::string_view address_text,
                        std::uint16_t port,
                        const std::map<std::string, std::string>& txt);

}  // namespace velmora::records
