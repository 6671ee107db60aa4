// The devices one search finds, the normalisation of what they say about themselves, and the
// rule that decides which findings are the same device and which of them stays in the list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record.h"

namespace velmora::devices {

struct DiscoveredDevice {
  std::optional<std::string> id;
  std::string name;
  std::string ip;
  std::optional<std::uint16_t> port;
  std::optional<std::string> model;
  std::optional<std::string> device_type;
  std::optional<std::string> service_role;
  std::optional<std::string> platform;
  std::vector<std::string> running_apps;
};

// Each trims white space, lower-cases and keeps only its known values.
std::optional<std::string> normalize_device_type(std::string_view text);
std::optional<std::string> normalize_service_role(std::string_view text);
std::optional<std::string> normalize_platform(std::string_view text);

// The TXT device type when it is a known one, else the port's usual kind.
std::string device_type_for_port(std::uint16_t port, const std::optional<std::string>& txt_type);

std::string effective_service_role(const DiscoveredDevice& device);

int merge_priority(const DiscoveredDevice& device);

// Adds `candidate` to `devices` or lets it replace the entry it matches in place; `mode` is the
// search's mode.
void merge_discovered_device(std::vector<DiscoveredDevice>& devices,
                             DiscoveredDevice candidate,
                             std::string_view mode);

// The JSON array the web user interface gets.
std::string encode_discovered_devices(const std::vector<DiscoveredDevice>& devices);

}  // namespace velmora::devices

VELMORA_JSON_RECORD(velmora::devices::DiscoveredDevice,
                    field("id", &R::id),
                    field("name", &R::name),
                    field("ip", &R::ip),
                    field("port", &R::port),
                    field("model", &R::model),
                    field("device_type", &R::device_type),
                    field("service_role", &R::service_role),
                    field("platform", &R::platform),
                    field("running_apps", &R::running_apps));
