// The computer's network adapters with their kind, hardware address and Wi-Fi facts, its MAC
// address and its host name. Nothing is kept between calls; every listing runs its own reports.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devices/interface_table.h"
#include "platform/host_query/network_query.h"
#include "records/records/network_adapter.h"

namespace velmora::devices {

using records::NetworkAdapterInfo;

struct WlanInterfaceInfo {
  std::string name;
  std::optional<std::string> band;  // "2.4g" or "5g"
  std::optional<std::string> ssid;
  std::optional<std::uint8_t> signal;  // percent, as printed
};

// The names of the adapter status report ("name|medium" lines).
struct AdapterStatus {
  std::set<std::string> up;
  std::set<std::string> wireless;  // among `up`, those on a wireless medium
};

AdapterStatus parse_adapter_status(std::string_view report);

// The blocks of netsh's interface report, in report order.
std::vector<WlanInterfaceInfo> parse_wlan_report(std::string_view report);

// The block that belongs to `adapter_name`, else the only block; nothing otherwise.
std::optional<WlanInterfaceInfo> choose_wlan_block(const std::vector<WlanInterfaceInfo>& blocks,
                                                   std::string_view adapter_name);

// Adapters never listed (Bluetooth).
bool is_skipped_adapter(std::string_view name);

// "wifi", "virtual" or "ethernet", from the wireless medium and the name's words.
std::string classify_adapter(std::string_view name, bool on_wireless_medium);

using AdapterListing = std::expected<std::vector<NetworkAdapterInfo>, std::string>;

// A stand-in for the system's adapters, which the test harness alone installs (its --adapters
// file): every listing answers it instead. Install before any listing runs; empty removes it.
void set_adapter_listing_fixture(std::function<AdapterListing()> fixture);

// The adapter list: one entry per usable IPv4 address. Blocks while the reports run; any
// thread. Fails only when the adapter table cannot be read.
std::expected<std::vector<NetworkAdapterInfo>, std::string>
list_network_adapters(host_query::NetworkQuery& query);

// The same over a table and a status report already read; the Wi-Fi facts come from `query`.
std::vector<NetworkAdapterInfo>
build_adapter_list(const InterfaceTable& table,
                   const std::expected<std::string, std::string>& status_report,
                   host_query::NetworkQuery& query);

std::optional<NetworkAdapterInfo> find_first_wifi_adapter(host_query::NetworkQuery& query);

// Runs the interface report once; blocks.
std::optional<WlanInterfaceInfo> query_wlan_interface(host_query::NetworkQuery& query,
                                                      std::string_view adapter_name);

std::optional<std::string> detect_wifi_band(host_query::NetworkQuery& query,
                                            std::string_view adapter_name);

// The first non-zero hardware address of the table.
std::expected<std::string, std::string> get_local_mac_address();
std::expected<std::string, std::string>
local_mac_address_of(const std::expected<InterfaceTable, std::string>& table);

// COMPUTERNAME, else the system host name, else HOSTNAME, trimmed. Main thread (synchronous).
std::expected<std::string, std::string> get_local_host_name(host_query::NetworkQuery& query);
std::expected<std::string, std::string>
choose_host_name(const char* computer_name,
                 const std::optional<std::string>& system_host_name,
                 const char* host_name);

}  // namespace velmora::devices
