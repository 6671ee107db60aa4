// The chosen MAC prefers the adapter list's order, so the identity stays stable while the
// same adapters exist.
#include "feedback/device_identity.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "base/utf8.h"
#include "records/records/text_helpers.h"

namespace velmora::feedback {

namespace {

std::string normalise_mac(const std::optional<std::string>& value) {
  if (!value) {
    return kZeroMac;
  }
  std::string_view trimmed = base::trim_unicode_space(*value);
  return trimmed.empty() ? std::string(kZeroMac) : std::string(trimmed);
}

std::optional<std::string>
first_mac_of_type(const std::vector<records::NetworkAdapterInfo>& adapters, std::string_view type) {
  for (const auto& adapter : adapters) {
    if (adapter.type == type) {
      return adapter.mac;
    }
  }
  return std::nullopt;
}

}  // namespace

DeviceIdentity derive_device_identity(const std::vector<records::NetworkAdapterInfo>& adapters,
                                      const std::optional<std::string>& system_mac,
                                      const std::optional<std::string>& host_name) {
  auto wired = first_mac_of_type(adapters, "ethernet");
  auto wireless = first_mac_of_type(adapters, "wifi");
  std::optional<std::string> chosen;
  for (const auto& adapter : adapters) {
    auto trimmed = base::trim_unicode_space(adapter.mac);
    if (!trimmed.empty() && trimmed != kZeroMac) {
      chosen = adapter.mac;
      break;
    }
  }
  if (!chosen) {
    chosen = wired ? wired : wireless ? wireless : system_mac;
  }
  DeviceIdentity identity;
  identity.mac = normalise_mac(chosen);
  identity.ov_mac = normalise_mac(wired);
  identity.ov_wifi_mac = normalise_mac(wireless);
  if (host_name && !base::trim_unicode_space(*host_name).empty()) {
    identity.host_name = *host_name;
  } else {
    identity.host_name = "desktop";
  }
  std::string id = records::keep_ascii_alphanumeric(chosen ? *chosen : identity.host_name);
  std::transform(id.begin(), id.end(), id.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  identity.device_id = id.empty() ? "desktop" : id;
  return identity;
}

std::optional<std::string> read_system_mac() {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> interfaces;
  for (fs::directory_iterator it("/sys/class/net", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != "lo") {
      interfaces.push_back(it->path());
    }
  }
  std::sort(interfaces.begin(), interfaces.end());
  for (const auto& path : interfaces) {
    std::ifstream in(path / "address");
    std::string address;
    if (!(in >> address) || address.size() != 17 || address == "00:00:00:00:00:00") {
      continue;
    }
    std::transform(address.begin(), address.end(), address.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return address;
  }
  return std::nullopt;
}

std::optional<std::string> read_host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return std::nullopt;
  }
  return std::string(name);
}

}  // namespace velmora::feedback
