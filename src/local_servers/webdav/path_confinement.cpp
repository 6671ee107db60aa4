// Decoding and encoding of request paths, and the check that keeps them inside the root.
#include "local_servers/webdav/path_confinement.h"

#include "base/page_path.h"
#include "base/utf8.h"

namespace velmora::webdav {

std::string percent_decode_lossy(std::string_view text) {
  return base::utf8_lossy(percent_decode(text));
}

bool is_confined_path(std::string_view decoded_path) {
  return !base::has_nul(decoded_path) && !base::has_dot_component(decoded_path, "/\\");
}

std::string percent_encode_path(std::string_view path) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~' || byte == '/';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 15]);
    }
  }
  return out;
}

}  // namespace velmora::webdav
