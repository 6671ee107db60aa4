// SOAP control bodies as the DLNA renderer of the receiver library stand-in reads them: the
// action and its arguments, then each argument as a UPnP time and as DIDL-Lite metadata (the
// address's metadata of SetAVTransportURI is a document inside the document).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ambrelink/detail/soap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace soap = ambrelink::renderer_detail;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::uint32_t kind = 0;
  (void)soap::didl_metadata_json(body, &kind);
  if (kind != 1 && kind != 2) {
    std::abort();
  }
  (void)soap::parse_upnp_time(body);
  auto call = soap::parse_soap_call(body);
  if (!call) {
    return 0;
  }
  for (const auto& [name, value] : call->args) {
    if (auto ms = soap::parse_upnp_time(value)) {
      (void)soap::format_upnp_time(static_cast<std::int64_t>(*ms / 2));
    }
    (void)soap::didl_metadata_json(value, &kind);
  }
  return 0;
}
