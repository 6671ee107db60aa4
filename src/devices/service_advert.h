// The application's own mDNS record ("_nerva._udp"), which tells the maker's televisions where
// the manifest server listens: built from the host name and addresses, registered, refreshed,
// registered again and withdrawn through the mDNS responder.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

#include "app/managed_states.h"
#include "platform/host_query/network_query.h"
#include "platform/mdns/mdns.h"
#include "records/records/mdns_service.h"
#include "records/records/network_adapter.h"

namespace velmora::devices {

inline constexpr std::string_view kMakerServiceType = "_nerva._udp.local.";

// What the record and the manifest read. The states belong to the application and outlive every
// task that holds a copy of this.
struct MakerServiceDeps {
  app::VelmoraServiceState* service = nullptr;
  app::MediaServerState* media_server = nullptr;
  app::TransferServerState* transfer_server = nullptr;
  app::ReceiverState* receiver = nullptr;
  host_query::NetworkQuery* network = nullptr;
  // Where registration waits for the responder, off the runtime's workers.
  boost::asio::thread_pool* blocking = nullptr;
  std::function<std::expected<mdns::ResponderPtr, std::string>()> create_responder =
      mdns::create_responder;
  // The adapter list (list_network_adapters over `network`) and, when no adapter gives an
  // address, the local address of the default route.
  std::function<std::expected<std::vector<records::NetworkAdapterInfo>, std::string>()>
      list_adapters;
  std::function<std::expected<std::string, std::string>()> default_route_address;
  std::string app_identifier;
  std::string version;
};

// The real process: the shared network query, avahi-daemon and the application's identity.
MakerServiceDeps default_maker_service_deps(app::AppStates& states,
                                            boost::asio::thread_pool& blocking);

// The system host name, "PC" when there is none.
std::string maker_service_host_name(host_query::NetworkQuery& network);

// Lower-case letters and digits of `host_name`, other runs as one "-", none at the ends; "pc"
// when nothing is left.
std::string maker_service_host_id(std::string_view host_name);

// The connected adapters' IPv4 addresses (127/8 left out, each once), else the default route's,
// else 127.0.0.1; joined with ",".
std::string maker_service_addresses(const MakerServiceDeps& deps);

std::expected<records::MdnsServiceInfo, std::string>
maker_service_info(const MakerServiceDeps& deps,
                   std::uint16_t port,
                   std::string_view addresses,
                   std::string_view instance_name,
                   std::string_view host_name);

// The names of the record for the current host name.
struct MakerServiceNames {
  std::string host_id;
  std::string instance_name;  // "VelmoraCast_Service_<id>"
  std::string host_name;      // "velmoracast-<id>.local."
};

MakerServiceNames maker_service_names(host_query::NetworkQuery& network);

// Registers the record on a new responder; the full name. Blocks while the responder probes.
std::expected<std::string, std::string> maker_service_register(const MakerServiceDeps& deps,
                                                               std::uint16_t port);

// Shuts the responder down (withdrawing the record) and forgets the full name.
void maker_service_unregister_mdns(const MakerServiceDeps& deps);

// A goodbye, then the same record announced again on the same responder. Blocks; the blocking
// pool.
std::expected<void, std::string> maker_service_refresh(const MakerServiceDeps& deps);

// Withdraws, waits 1.2 s on the runtime's timer, registers anew on a new responder.
boost::asio::awaitable<void> maker_service_force_reregister(MakerServiceDeps deps);

// The exit withdrawal: the record, then the manifest server. Main thread.
void maker_service_unregister(const MakerServiceDeps& deps);

}  // namespace velmora::devices
