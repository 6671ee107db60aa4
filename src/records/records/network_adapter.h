// One usable IPv4 address of a network adapter, as the adapter enumeration reports it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/json/record.h"
#include "records/json/writer.h"
#include "records/records/json_record.h"

namespace velmora::records {

struct NetworkAdapterInfo {
  std::string id;
  std::string name;
  std::string type;  // "ethernet", "wifi", "virtual" or another kind
  std::string ip;    // empty when the adapter has no IPv4 address
  std::string mac;
  std::string status;  // "connected" for a usable adapter
  std::optional<std::string> speed;
  std::optional<std::string> wifi_band;
  std::optional<std::string> wifi_ssid;
};

}  // namespace velmora::records

VELMORA_RECORDS_JSON(NetworkAdapterInfo,
                     field("id", &R::id),
                     field("name", &R::name),
                     field("type", &R::type),
                     field("ip", &R::ip),
                     field("mac", &R::mac),
                     field("status", &R::status),
                     field("speed", &R::speed),
                     field("wifi_band", &R::wifi_band),
                     field("wifi_ssid", &R::wifi_ssid));

namespace velmora::records {

// Compact object, keys in declared order, absent values as null.
void serialize_network_adapter(json::Writer& w, const NetworkAdapterInfo& adapter);
json::Value network_adapter_to_value(const NetworkAdapterInfo& adapter);
// A list value, each element made by network_adapter_to_value.
json::Value network_adapters_to_value(const std::vector<NetworkAdapterInfo>& adapters);

}  // namespace velmora::records
