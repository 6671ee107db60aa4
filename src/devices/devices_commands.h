// The device and network commands of the web user interface: this computer's addresses,
// hardware address, adapters and host name; reachability and the LAN scan; the adb connection,
// an Android device's details and the device search.
#pragma once

#include <chrono>

#include "adb/adb_helpers.h"
#include "commands/registry.h"
#include "devices/device_details.h"
#include "devices/device_search.h"
#include "devices/network_path.h"
#include "platform/host_query/network_query.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::devices {

struct DevicesDeps {
  // The adapter listing blocks while its reports run, so it runs here. Outlives the registry.
  boost::asio::thread_pool* blocking = nullptr;
  // Outlives the registry.
  host_query::NetworkQuery* network = nullptr;
  NetworkPathSettings path;
  // Where the shipped adb is found.
  adb::AdbEnvironment adb;
  std::chrono::milliseconds adb_query_limit = kAdbQueryLimit;
  // The route probe is taken from `path`.
  MdnsBrowse mdns_browse;
};

void register_devices_commands(commands::CommandRegistry& registry, DevicesDeps deps);

}  // namespace velmora::devices
