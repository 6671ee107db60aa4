// Records with which device search, the LAN scan and the network checks talk to televisions
// and answer the web user interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record.h"
#include "records/json/writer.h"
#include "records/records/json_record.h"

namespace velmora::records {

// Payload of a discovery reply; no key is required.
struct SearchResultData {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::uint16_t> webdav_port;
  std::optional<std::string> device_type;
  std::optional<std::string> service_role;
  std::optional<std::string> platform;
  std::vector<std::string> running;
};

// One reply datagram of the UDP discovery request.
struct SearchResult {
  std::int32_t type = 0;
  std::optional<SearchResultData> data;
};

struct LanDevice {
  std::string ip;
  std::uint16_t port = 0;
  std::optional<std::string> name;
  std::optional<std::string> model;
};

// Facts about an Android device read over adb, as texts the device reports.
struct DeviceDetails {
  std::string model;
  std::string android_version;
  std::string sdk_version;
  std::string serial;
  std::string resolution;
  std::string density;
  std::string ram_total;
  std::string ram_used;
  std::string ram_free;
  std::string storage_total;
  std::string storage_used;
  std::string storage_free;
  std::string cpu_hardware;
  std::uint64_t cpu_cores = 0;
  std::string cpu_arch;
  std::string gpu_renderer;
  std::string opengl_version;
  std::string uptime;
  std::string network_type;
  std::string network_ip;
  std::string mac_wlan0;
  std::string mac_eth0;
  std::string wifi_ssid;
  std::string wifi_rssi;
  std::string bluetooth_name;
  std::string bluetooth_mac;
  bool bluetooth_enabled = false;
};

struct CastNetworkAssessment {
  std::string adapter_type;
  std::string adapter_name;
  std::string local_ip;
  std::string network_tier;
  std::optional<std::uint8_t> signal_percent;
  std::optional<std::string> wifi_band;
  std::optional<std::int64_t> tv_infra_freq;
  std::string reason;
};

struct TvServiceProbe {
  std::string ip;
  bool service_ready = false;
  bool host_alive = false;
  std::vector<std::uint16_t> open_ports;
  std::vector<std::uint16_t> checked_ports;
};

}  // namespace velmora::records

VELMORA_RECORDS_JSON(SearchResultData,
                     field("id", &R::id),
                     field("name", &R::name),
                     field("webdav_port", &R::webdav_port),
                     field("device_type", &R::device_type),
                     field("service_role", &R::service_role),
                     field("platform", &R::platform),
                     field("running", &R::running).or_default());
VELMORA_RECORDS_JSON(SearchResult, field("type", &R::type), field("data", &R::data));
VELMORA_RECORDS_JSON(LanDevice,
                     field("ip", &R::ip),
                     field("port", &R::port),
                     field("name", &R::name),
                     field("model", &R::model));
VELMORA_RECORDS_JSON(DeviceDetails,
                     field("model", &R::model),
                     field("android_version", &R::android_version),
                     field("sdk_version", &R::sdk_version),
                     field("serial", &R::serial),
                     field("resolution", &R::resolution),
                     field("density", &R::density),
                     field("ram_total", &R::ram_total),
                     field("ram_used", &R::ram_used),
                     field("ram_free", &R::ram_free),
                     field("storage_total", &R::storage_total),
                     field("storage_used", &R::storage_used),
                     field("storage_free", &R::storage_free),
                     field("cpu_hardware", &R::cpu_hardware),
                     field("cpu_cores", &R::cpu_cores),
                     field("cpu_arch", &R::cpu_arch),
                     field("gpu_renderer", &R::gpu_renderer),
                     field("opengl_version", &R::opengl_version),
                     field("uptime", &R::uptime),
                     field("network_type", &R::network_type),
                     field("network_ip", &R::network_ip),
                     field("mac_wlan0", &R::mac_wlan0),
                     field("mac_eth0", &R::mac_eth0),
                     field("wifi_ssid", &R::wifi_ssid),
                     field("wifi_rssi", &R::wifi_rssi),
                     field("bluetooth_name", &R::bluetooth_name),
                     field("bluetooth_mac", &R::bluetooth_mac),
                     field("bluetooth_enabled", &R::bluetooth_enabled));
VELMORA_RECORDS_JSON(CastNetworkAssessment,
                     field("adapter_type", &R::adapter_type),
                     field("adapter_name", &R::adapter_name),
                     field("local_ip", &R::local_ip),
                     field("network_tier", &R::network_tier),
                     field("signal_percent", &R::signal_percent),
                     field("wifi_band", &R::wifi_band),
                     field("tv_infra_freq", &R::tv_infra_freq),
                     field("reason", &R::reason));
VELMORA_RECORDS_JSON(TvServiceProbe,
                     field("ip", &R::ip),
                     field("service_ready", &R::service_ready),
                     field("host_alive", &R::host_alive),
                     field("open_ports", &R::open_ports),
                     field("checked_ports", &R::checked_ports));

namespace velmora::records {

// The text of one discovery datagram.
json::Result<SearchResult> read_search_result(std::string_view text);

// The "data" value at the source's position.
template <class Src>
json::Result<SearchResultData> read_search_result_data(Src& src) {
  return json::read_as<SearchResultData>(src);
}

// Answer of scan_local_network; "[]" when nothing was found.
std::string encode_lan_devices(const std::vector<LanDevice>& devices);
std::string encode_device_details(const DeviceDetails& details);
std::string encode_cast_network_assessment(const CastNetworkAssessment& assessment);
std::string encode_tv_service_probe(const TvServiceProbe& probe);

// The "running_apps" key of a DiscoveredDevice with its list, into the device's open object.
void serialize_discovered_device_running_apps(json::Writer& w,
                                              const std::vector<std::string>& running_apps);

}  // namespace velmora::records
