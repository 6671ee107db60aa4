// Any PROPFIND body is either refused or read as one of the three kinds of query; every property
// it names has a local name, and the empty element written for it reads back as that name.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "local_servers/webdav/detail/property_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace detail = velmora::webdav::detail;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto query = detail::parse_propfind(body);
  if (!query) {
    return 0;
  }
  if (query->kind != detail::PropfindQuery::Kind::listed && !query->listed.empty()) {
    std::abort();
  }
  for (const detail::PropertyName& name : query->listed) {
    if (name.name.empty()) {
      std::abort();
    }
    // What a 404 propstat carries for it must itself be a well-formed propfind's property.
    const std::string again = "<D:propfind xmlns:D=\"DAV:\"><D:prop>" +
                              detail::empty_element(name) + "</D:prop></D:propfind>";
    const auto reread = detail::parse_propfind(again);
    if (!reread || reread->listed.size() != 1 || !(reread->listed.front() == name)) {
      std::abort();
    }
  }
  return 0;
}
