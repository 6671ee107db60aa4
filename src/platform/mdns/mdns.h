// The mDNS responder and browser: services published on the local network under their own host
// name and addresses, and services of one type found there. On Linux both speak to avahi-daemon.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/records/mdns_service.h"

namespace velmora::mdns {

// The failure of `register_service` when another host on the network already holds the record's
// instance or host name; a caller may try again under other names.
inline constexpr std::string_view kNameTaken = "the mDNS name is already taken on the network";

// One running responder; its network work happens on its own thread (the mDNS daemon thread).
// Every call may come from any thread and blocks until the daemon has answered. Copies of the
// handle address the same responder.
class Responder {
public:
  virtual ~Responder() = default;

  // Publishes the record (service, host name, address and TXT records) and waits until the
  // names are established on the network; fails with `kNameTaken` when a probe finds them held.
  virtual std::expected<void, std::string>
  register_service(const records::MdnsServiceInfo& info) = 0;

  // Withdraws the record of `full_name`, which sends its goodbye; answers once peers have had
  // time to drop it (about a second).
  virtual std::expected<void, std::string> unregister(std::string_view full_name) = 0;

  // Withdraws every record and ends the thread; later calls fail.
  virtual std::expected<void, std::string> shutdown() = 0;
};

using ResponderPtr = std::shared_ptr<Responder>;

// A new responder; fails when the mDNS daemon cannot be reached.
std::expected<ResponderPtr, std::string> create_responder();

struct ResolvedService {
  std::string instance_name;
  std::string service_type;  // "_webdav._tcp.local."
  std::string full_name;     // instance, ".", service type
  std::string host_name;     // ends in ".local."
  std::string address;       // dotted IPv4
  std::uint16_t port = 0;
  std::map<std::string, std::string> txt;
};

// The IPv4 services of `service_type` ("_webdav._tcp.local." or "_webdav._tcp") resolved within
// `window`, each full name once. Blocks for the window; any thread.
std::expected<std::vector<ResolvedService>, std::string> browse(std::string_view service_type,
                                                                std::chrono::milliseconds window);

}  // namespace velmora::mdns
