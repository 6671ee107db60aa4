// Plain text reading only: lines end at line feeds, tokens at Unicode white space.
#include "native_webrtc/signalling_text.h"

#include <cstdint>

#include "base/utf8.h"

namespace velmora::native_webrtc {

json::Value summarize_sdp(std::string_view sdp) {
  std::uint64_t media_sections = 0;
  std::uint64_t candidate_lines = 0;
  for (std::size_t start = 0; start <= sdp.size();) {
    auto end = sdp.find('\n', start);
    auto line =
        sdp.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    media_sections += line.starts_with("m=") ? 1 : 0;
    candidate_lines += line.starts_with("a=candidate:") ? 1 : 0;
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return json::Value{{"length", static_cast<std::uint64_t>(sdp.size())},
                     {"media_sections", media_sections},
                     {"candidate_lines", candidate_lines},
                     {"contains_sendonly", sdp.find("a=sendonly") != std::string_view::npos},
                     {"contains_sendrecv", sdp.find("a=sendrecv") != std::string_view::npos}};
}

std::optional<std::string> parse_candidate_type(std::string_view candidate) {
  auto tokens = base::split_unicode_space(candidate);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "typ") {
      if (i + 1 < tokens.size()) {
        return std::string(tokens[i + 1]);
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> parse_candidate_address(std::string_view candidate) {
  auto tokens = base::split_unicode_space(candidate);
  if (tokens.size() < 5) {
    return std::nullopt;
  }
  return std::string(tokens[4]);
}

}  // namespace velmora::native_webrtc
