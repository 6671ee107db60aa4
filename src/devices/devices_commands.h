// The device and network commands of the web user interface: this computer's addresses,
// hardware address, adapters and host name; reachability and the LAN scan.
#pragma once

#include "commands/registry.h"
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
};

void register_devices_commands(commands::CommandRegistry& registry, DevicesDeps deps);

}  // namespace velmora::devices
