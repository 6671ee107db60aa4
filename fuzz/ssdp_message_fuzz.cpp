// The stable DLNA front's SSDP reading: a datagram as an M-SEARCH and the notification types its
// target asks for. An answer goes out only for a whole M-SEARCH, and never more than one per type.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "cast/stable_dlna/ssdp_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> kTypes{"upnp:rootdevice",
                                               "uuid:3f2c9a1e-5b7d-4c8e-9f01-23456789abcd",
                                               "urn:schemas-upnp-org:device:MediaRenderer:1",
                                               "urn:schemas-upnp-org:service:AVTransport:1",
                                               "urn:schemas-upnp-org:service:ConnectionManager:1",
                                               "urn:schemas-upnp-org:service:RenderingControl:1"};
  // As the announcer reads a datagram: its bytes as text first.
  const std::string text =
      velmora::base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  auto target = velmora::cast::stable_dlna::parse_search_target(text);
  if (!target) {
    return 0;
  }
  if (target->empty() || !text.starts_with("M-SEARCH * HTTP/1.1")) {
    std::abort();
  }
  auto matches = velmora::cast::stable_dlna::matching_notification_types(kTypes, *target);
  if (matches.size() > kTypes.size() || (matches.size() > 1 && *target != "ssdp:all")) {
    std::abort();
  }
  return 0;
}
