// What the renderer reads out of a control point's SOAP body: the action and its arguments,
// UPnP times, and the DIDL-Lite metadata of a media address. Pure, so a fuzzer drives it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ambrelink::renderer_detail {

using SoapArgs = std::map<std::string, std::string, std::less<>>;

struct SoapCall {
  std::string action;  // the local name of the Body's first element
  SoapArgs args;       // its child elements' local names and texts
};

// None for a body that is no XML or has no action in an Envelope's Body.
std::optional<SoapCall> parse_soap_call(std::string_view body);

// "H+:MM:SS[.fraction]" in milliseconds; none for other texts and for times beyond the
// milliseconds of a 64-bit number.
std::optional<std::uint64_t> parse_upnp_time(std::string_view text);
std::string format_upnp_time(std::int64_t ms);

// Title, artist, album, artwork and class of a DIDL-Lite text as the metadata JSON; the kind
// is 1 (audio) for an audio item, else 2.
std::string didl_metadata_json(std::string_view didl, std::uint32_t* media_kind);

}  // namespace ambrelink::renderer_detail
