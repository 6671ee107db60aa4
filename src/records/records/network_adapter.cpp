// JSON form of a network adapter entry.
#include "records/records/network_adapter.h"

namespace velmora::records {

void serialize_network_adapter(json::Writer& w, const NetworkAdapterInfo& adapter) {
  json::write_as(w, adapter);
}

json::Value network_adapter_to_value(const NetworkAdapterInfo& adapter) {
  return json::to_value(adapter);
}

}  // namespace velmora::records
