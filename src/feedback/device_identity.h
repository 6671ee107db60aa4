// The computer's identity as the feedback service receives it: MAC addresses from the adapter
// list or the system, the host name, and the identifier derived from them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/records/network_adapter.h"

namespace velmora::feedback {

inline constexpr const char* kZeroMac = "00:00:00:00:00:00";

struct DeviceIdentity {
  std::string mac;          // chosen, normalised
  std::string ov_mac;       // wired, normalised
  std::string ov_wifi_mac;  // wireless, normalised
  std::string host_name;    // "desktop" when unknown or blank
  std::string device_id;    // lower-case letters and digits
};

// Pure. `system_mac` is already "AA:BB:..." upper case; `host_name` as the system gave it.
DeviceIdentity derive_device_identity(const std::vector<records::NetworkAdapterInfo>& adapters,
                                      const std::optional<std::string>& system_mac,
                                      const std::optional<std::string>& host_name);

// The first non-loopback interface (by name) in /sys/class/net with a non-zero address,
// written as six upper-case hex groups joined by ":".
std::optional<std::string> read_system_mac();

// gethostname(), none on failure.
std::optional<std::string> read_host_name();

}  // namespace velmora::feedback
