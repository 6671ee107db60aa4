#include "base/ice_redaction.h"

#include <array>

namespace velmora::base {

std::string redact_ice_credentials(std::string_view text) {
  static constexpr std::array<std::string_view, 2> kKeys = {"a=ice-pwd:", "a=ice-ufrag:"};
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t best = std::string_view::npos;
    std::size_t key_size = 0;
    for (auto key : kKeys) {
      auto at = text.find(key, pos);
      if (at < best) {
        best = at;
        key_size = key.size();
      }
    }
    if (best == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    std::size_t value = best + key_size;
    out.append(text.substr(pos, value - pos));
    // The value ends with its SDP line: a real line break, or the JSON escape or quote around it.
    std::size_t end = value;
    while (end < text.size() && text[end] != '\\' && text[end] != '"' && text[end] != '\r' &&
           text[end] != '\n') {
      ++end;
    }
    if (end > value) {
      out += "<redacted>";
    }
    pos = end;
  }
  return out;
}

}  // namespace velmora::base
