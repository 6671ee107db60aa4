// JSON form of a network adapter entry.
#include "records/records/network_adapter.h"

namespace velmora::records {

void serialize_network_adapter(json::Writer& w, const NetworkAdapterInfo& adapter) {
  json::write_as(w, adapter);
}

json::Value network_adapter_to_value(const NetworkAdapterInfo& adapter) {
  return json::to_value(adapter);
}

json::Value network_adapters_to_value(const std::vector<NetworkAdapterInfo>& adapters) {
  json::Value out = json::Value::array();
  for (const auto& adapter : adapters) {
    out.push_back(network_adapter_to_value(adapter));
  }
  return out;
}

}  // namespace velmora::records
