// Any PROPPATCH body is either refused or read as changes; each stored value is a fragment that
// stands on its own: set back into an update it reads as the same property, and from then on
// as the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "local_servers/webdav/detail/property_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace detail = velmora::webdav::detail;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto changes = detail::parse_propertyupdate(body);
  if (!changes) {
    return 0;
  }
  for (const detail::PropertyChange& change : *changes) {
    if (change.name.name.empty() || (change.remove && !change.stored.empty())) {
      std::abort();
    }
    if (change.remove) {
      continue;
    }
    // Stored as a dead property and listed later inside a multistatus of its own.
    auto wrapped = [](const std::string& stored) {
      return "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop>" + stored +
             "</D:prop></D:set></D:propertyupdate>";
    };
    const auto reread = detail::parse_propertyupdate(wrapped(change.stored));
    if (!reread || reread->size() != 1 || !(reread->front().name == change.name)) {
      std::abort();
    }
    const auto settled = detail::parse_propertyupdate(wrapped(reread->front().stored));
    if (!settled || settled->size() != 1 || settled->front().stored != reread->front().stored) {
      std::abort();
    }
  }
  return 0;
}
