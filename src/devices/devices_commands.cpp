// Each command calls its operation of the same name; the address commands answer JSON texts,
// the adapter command the list.
#include "devices/devices_commands.h"

#include <memory>

#include "devices/adb_connect.h"
#include "devices/lan_scan.h"
#include "devices/network_adapters.h"
#include "devices/reachability.h"

namespace velmora::devices {

namespace {

using Text = std::expected<std::string, std::string>;

boost::asio::awaitable<Text> local_ip_task(NetworkPathSettings settings) {
  co_return get_local_ip(settings);
}

boost::asio::awaitable<Text> mac_address_task() {
  co_return get_local_mac_address();
}

DeviceSearchSettings search_settings(const DevicesDeps& deps) {
  return {.route_probe = deps.path.route_probe, .browse = deps.mdns_browse};
}

}  // namespace

void register_devices_commands(commands::CommandRegistry& registry, DevicesDeps deps) {
  auto shared = std::make_shared<const DevicesDeps>(std::move(deps));
  registry.sync("get_local_host_name", [shared] { return get_local_host_name(*shared->network); });
  registry.async("get_local_ip", [shared] { return local_ip_task(shared->path); });
  registry.async("get_local_ip_for_target", [shared](std::optional<std::string> target_ip) {
    return get_local_ip_for_target(std::move(target_ip), shared->path, *shared->blocking,
                                   *shared->network);
  });
  registry.async("get_local_mac_address", [] { return mac_address_task(); });
  registry.async("get_network_adapters",
                 [shared] { return get_network_adapters(*shared->blocking, *shared->network); });
  registry.async("connect_adb", [shared](std::string ip, std::uint16_t port) {
    return connect_adb({shared->adb, shared->blocking}, std::move(ip), port);
  });
  registry.async("get_device_details", [shared](std::string ip, std::uint16_t port) {
    return collect_device_details({shared->adb, shared->blocking}, std::move(ip), port,
                                  shared->adb_query_limit);
  });
  registry.async("search_devices", [shared](std::optional<std::string> mode,
                                            std::optional<std::string> known_ip) {
    return search_devices(std::move(mode), std::move(known_ip), search_settings(*shared));
  });
  registry.async("check_host_reachable", [shared](std::string ip) {
    return check_host_reachable(std::move(ip), *shared->blocking);
  });
  registry.async("probe_tv_service", [shared](std::string ip) {
    return probe_tv_service(std::move(ip), *shared->blocking);
  });
  registry.async("scan_local_network", [] { return scan_local_network(); });
}

}  // namespace velmora::devices
