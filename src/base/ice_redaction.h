// ICE credentials kept out of logs: SDP texts, bare or inside JSON, are logged through this.
#pragma once

#include <string>
#include <string_view>

namespace velmora::base {

// `text` with the values after "a=ice-pwd:" and "a=ice-ufrag:" replaced by "<redacted>".
std::string redact_ice_credentials(std::string_view text);

}  // namespace velmora::base
