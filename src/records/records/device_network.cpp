// JSON forms of the device and network records.
#include "records/records/device_network.h"

namespace velmora::records {

json::Result<SearchResult> read_search_result(std::string_view text) {
  return json::from_text<SearchResult>(text);
}

std::string encode_lan_devices(const std::vector<LanDevice>& devices) {
  return json::to_compact(devices);
}

std::string encode_device_details(const DeviceDetails& details) {
  return json::to_compact(details);
}

std::string encode_cast_network_assessment(const CastNetworkAssessment& assessment) {
  return json::to_compact(assessment);
}

std::string encode_tv_service_probe(const TvServiceProbe& probe) {
  return json::to_compact(probe);
}

void serialize_discovered_device_running_apps(json::Writer& w,
                                              const std::vector<std::string>& running_apps) {
  w.key("running_apps");
  json::write_as(w, running_apps);
}

}  // namespace velmora::records
