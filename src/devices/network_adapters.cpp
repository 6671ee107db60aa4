// The adapter listing over the interface table, the adapter status report (the up filter and
// the wireless medium) and netsh's Wi-Fi report, with the MAC address and the host name.
#include "devices/network_adapters.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "base/utf8.h"
#include "devices/log.h"
#include "logging/logging.h"
#include "records/records/text_helpers.h"

namespace velmora::devices {

namespace {

constexpr std::string_view kSkippedWords[] = {"bluetooth", "蓝牙"};
constexpr std::string_view kWifiWords[] = {"wifi", "wi-fi", "wlan", "wireless", "无线"};
constexpr std::string_view kVirtualWords[] = {
    "vm",    "vbox",   "virtual",  "vethernet", "tailscale", "zerotier",  "tap-windows", "openvpn",
    "clash", "mihomo", "sing-box", "singbox",   "wintun",    "wireguard", "tun"};
constexpr std::string_view kWirelessMedia[] = {"802.11", "wireless", "wi-fi"};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return out;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&words)[N]) {
  return std::any_of(std::begin(words), std::end(words),
                     [text](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Each line without its line feed and the carriage return before it.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) {
      line.remove_suffix(1);
    }
    out.push_back(line);
    if (nl == std::string_view::npos) {
      break;
    }
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string_view trim(std::string_view text) {
  return base::trim_unicode_space(text);
}

// An unsigned number no larger than `max` from the digits of `value`; nothing without digits.
std::optional<std::uint32_t> digits_number(std::string_view value, std::uint32_t max) {
  std::string digits = records::keep_ascii_digits(value);
  std::uint64_t number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || number > max) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(number);
}

enum class WlanKey { none, name, ssid, signal, channel, band, radio };

WlanKey wlan_key(std::string_view key) {
  const std::string lower = ascii_lower(key);
  if (lower == "name" || key == "名称") {
    return WlanKey::name;
  }
  if (lower == "ssid") {
    return WlanKey::ssid;
  }
  if (lower == "signal" || key == "信号") {
    return WlanKey::signal;
  }
  if (lower == "channel" || key == "频道") {
    return WlanKey::channel;
  }
  if (lower == "band" || key == "频段" || key == "频率段" || lower == "frequency band") {
    return WlanKey::band;
  }
  if (lower == "radio type" || lower == "radio status" || key == "无线电类型" ||
      key == "无线电状态") {
    return WlanKey::radio;
  }
  return WlanKey::none;
}

void apply_wlan_field(WlanInterfaceInfo& block, WlanKey key, std::string_view value) {
  switch (key) {
  case WlanKey::ssid:
    block.ssid = std::string(value);
    break;
  case WlanKey::signal:
    if (auto n = digits_number(value, 255)) {
      block.signal = static_cast<std::uint8_t>(*n);
    } else {
      block.signal.reset();
    }
    break;
  case WlanKey::channel: {
    auto channel = digits_number(value, 65535);
    if (channel && *channel >= 1 && *channel <= 14) {
      block.band = "2.4g";
    } else if (channel && *channel >= 32) {
      block.band = "5g";
    } else {
      block.band.reset();
    }
    break;
  }
  case WlanKey::band: {
    const std::string lower = ascii_lower(value);
    if (contains(lower, "2.4") || contains(lower, "2,4") || contains(lower, "2 4")) {
      block.band = "2.4g";
    } else if (contains(lower, "5g") || contains(lower, "5 ghz") || contains(lower, "5ghz")) {
      block.band = "5g";
    }
    break;
  }
  case WlanKey::radio: {
    static constexpr std::string_view kFiveGhz[] = {"802.11a", "802.11ac", "802.11ax", "802.11be",
                                                    "11a",     "11ac",     "11ax",     "11be"};
    if (contains_any(ascii_lower(value), kFiveGhz)) {
      block.band = "5g";
    }
    break;
  }
  case WlanKey::name:
  case WlanKey::none:
    break;
  }
}

std::optional<WlanInterfaceInfo> wlan_blocks_for(host_query::NetworkQuery& query,
                                                 std::string_view adapter_name) {
  auto report = query.wlan_interfaces_report();
  if (!report || report->exit_code != 0) {
    return std::nullopt;
  }
  return choose_wlan_block(parse_wlan_report(base::utf8_lossy(report->out)), adapter_name);
}

std::optional<AdapterStatus> read_status(const std::expected<std::string, std::string>& report) {
  if (!report) {
    device_log()->warn("[Network] 网卡状态探测无法启动 Get-NetAdapter: {}", report.error());
    device_log()->warn("[Network] 网卡状态探测不可用，跳过 Up 状态过滤");
    return std::nullopt;
  }
  return parse_adapter_status(base::utf8_lossy(*report));
}

bool is_listed_ipv4(std::uint32_t ip) {
  return (ip >> 24) != 127 && (ip >> 16) != ((169u << 8) | 254u);
}

}  // namespace

AdapterStatus parse_adapter_status(std::string_view report) {
  AdapterStatus status;
  for (auto raw : split_lines(report)) {
    auto line = trim(raw);
    auto bar = line.find('|');
    if (bar == std::string_view::npos) {
      continue;
    }
    auto name = std::string(trim(line.substr(0, bar)));
    if (name.empty()) {
      continue;
    }
    status.up.insert(name);
    if (contains_any(ascii_lower(line.substr(bar + 1)), kWirelessMedia)) {
      status.wireless.insert(name);
    }
  }
  return status;
}

std::vector<WlanInterfaceInfo> parse_wlan_report(std::string_view report) {
  std::vector<WlanInterfaceInfo> blocks;
  WlanInterfaceInfo current;
  for (auto raw : split_lines(report)) {
    auto line = trim(raw);
    if (line.empty()) {
      if (!current.name.empty()) {
        blocks.push_back(std::exchange(current, {}));
      }
      continue;
    }
    auto colon = line.find(':');
    auto key = trim(line.substr(0, colon));
    auto value =
        colon == std::string_view::npos ? std::string_view() : trim(line.substr(colon + 1));
    WlanKey kind = wlan_key(key);
    if (kind == WlanKey::name) {
      if (!current.name.empty()) {
        blocks.push_back(std::exchange(current, {}));
      }
      current.name = std::string(value);
    } else {
      apply_wlan_field(current, kind, value);
    }
  }
  if (!current.name.empty()) {
    blocks.push_back(std::move(current));
  }
  return blocks;
}

std::optional<WlanInterfaceInfo> choose_wlan_block(const std::vector<WlanInterfaceInfo>& blocks,
                                                   std::string_view adapter_name) {
  const std::string wanted = ascii_lower(adapter_name);
  for (const auto& block : blocks) {
    if (ascii_lower(block.name) == wanted || contains(block.name, adapter_name) ||
        contains(adapter_name, block.name)) {
      return block;
    }
  }
  if (blocks.size() == 1) {
    return blocks.front();
  }
  return std::nullopt;
}

bool is_skipped_adapter(std::string_view name) {
  return contains_any(ascii_lower(name), kSkippedWords);
}

std::string classify_adapter(std::string_view name, bool on_wireless_medium) {
  const std::string lower = ascii_lower(name);
  if (on_wireless_medium || contains_any(lower, kWifiWords) || lower.starts_with("wl")) {
    return "wifi";
  }
  if (contains_any(lower, kVirtualWords)) {
    return "virtual";
  }
  return "ethernet";
}

std::vector<NetworkAdapterInfo>
build_adapter_list(const InterfaceTable& table,
                   const std::expected<std::string, std::string>& status_report,
                   host_query::NetworkQuery& query) {
  const std::optional<AdapterStatus> status = read_status(status_report);
  std::vector<NetworkAdapterInfo> out;
  for (const auto& adapter : table.adapters) {
    const std::string& name = adapter.name;
    if (status && !status->up.empty() && !status->up.contains(name)) {
      continue;
    }
    for (const auto& address : adapter.addresses) {
      if (!address.is_ipv4 || !is_listed_ipv4(address.ipv4) || is_skipped_adapter(name)) {
        continue;
      }
      NetworkAdapterInfo entry;
      entry.id = name;
      entry.name = name;
      entry.type = classify_adapter(name, status && status->wireless.contains(name));
      entry.ip = address.text;
      // The first adapter of that name carries the hardware address; the names are unique.
      entry.mac = format_mac(adapter.hardware);
      entry.status = "connected";
      if (entry.type == "wifi") {
        entry.wifi_band = detect_wifi_band(query, name);
        if (auto block = query_wlan_interface(query, name)) {
          entry.wifi_ssid = block->ssid;
        }
      }
      out.push_back(std::move(entry));
    }
  }
  return out;
}

namespace {

std::mutex& fixture_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<AdapterListing()>& fixture_slot() {
  static std::function<AdapterListing()> fixture;
  return fixture;
}

}  // namespace

void set_adapter_listing_fixture(std::function<AdapterListing()> fixture) {
  std::lock_guard lock(fixture_mutex());
  fixture_slot() = std::move(fixture);
}

std::expected<std::vector<NetworkAdapterInfo>, std::string>
list_network_adapters(host_query::NetworkQuery& query) {
  std::function<AdapterListing()> fixture;
  {
    std::lock_guard lock(fixture_mutex());
    fixture = fixture_slot();
  }
  if (fixture) {
    return fixture();
  }
  auto table = read_interface_table();
  if (!table) {
    return std::unexpected("An error occurred executing the underlying strategy error.\n" +
                           table.error());
  }
  return build_adapter_list(*table, query.adapter_status_report(), query);
}

std::optional<NetworkAdapterInfo> find_first_wifi_adapter(host_query::NetworkQuery& query) {
  auto list = list_network_adapters(query);
  if (!list) {
    return std::nullopt;
  }
  for (auto& entry : *list) {
    if (entry.type == "wifi") {
      return std::move(entry);
    }
  }
  return std::nullopt;
}

std::optional<WlanInterfaceInfo> query_wlan_interface(host_query::NetworkQuery& query,
                                                      std::string_view adapter_name) {
  return wlan_blocks_for(query, adapter_name);
}

std::optional<std::string> detect_wifi_band(host_query::NetworkQuery& query,
                                            std::string_view adapter_name) {
  std::optional<std::string> band;
  if (auto block = query_wlan_interface(query, adapter_name)) {
    band = block->band;
  }
  device_log()->info("[Network] Windows Wi-Fi band detect: adapter={} band={}", adapter_name,
                     band ? "Some(\"" + *band + "\")" : std::string("None"));
  return band;
}

std::expected<std::string, std::string>
local_mac_address_of(const std::expected<InterfaceTable, std::string>& table) {
  if (!table) {
    return std::unexpected(std::string("Internal API error"));
  }
  for (const auto& adapter : table->adapters) {
    if (std::any_of(adapter.hardware.begin(), adapter.hardware.begin() + 6,
                    [](std::uint8_t b) { return b != 0; })) {
      return format_mac(adapter.hardware);
    }
  }
  return std::unexpected(std::string("No MAC address found"));
}

std::expected<std::string, std::string> get_local_mac_address() {
  return local_mac_address_of(read_interface_table());
}

std::expected<std::string, std::string>
choose_host_name(const char* computer_name,
                 const std::optional<std::string>& system_host_name,
                 const char* host_name) {
  std::string chosen;
  if (computer_name != nullptr && base::is_valid_utf8(computer_name)) {
    chosen = computer_name;
  } else if (system_host_name) {
    chosen = *system_host_name;
  } else if (host_name != nullptr && base::is_valid_utf8(host_name)) {
    chosen = host_name;
  }
  auto trimmed = trim(chosen);
  if (trimmed.empty()) {
    return std::unexpected(std::string("No host name found"));
  }
  return std::string(trimmed);
}

std::expected<std::string, std::string> get_local_host_name(host_query::NetworkQuery& query) {
  const char* computer_name = std::getenv("COMPUTERNAME");
  // Windows sets COMPUTERNAME in every process; here the system's own name takes its place.
  std::optional<std::string> system_name;
  if (computer_name == nullptr || !base::is_valid_utf8(computer_name)) {
    system_name = query.host_name();
  }
  return choose_host_name(computer_name, system_name, std::getenv("HOSTNAME"));
}

}  // namespace velmora::devices
