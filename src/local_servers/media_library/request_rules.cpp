// Byte-level rules; no allocation beyond the answers.
#include "local_servers/media_library/request_rules.h"

#include "base/base64.h"
#include "base/utf8.h"

namespace velmora::media_library {

namespace {

constexpr std::string_view kOvFiles = "/ov_files";

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string strip_ov_files_prefix(std::string_view path) {
  if (path.size() < kOvFiles.size() || !path.starts_with(kOvFiles)) {
    return std::string(path);
  }
  while (path.starts_with(kOvFiles)) {
    path.remove_prefix(kOvFiles.size());
  }
  return path.empty() ? std::string("/") : std::string(path);
}

std::optional<BasicCredentials> parse_basic_credentials(std::string_view value) {
  constexpr std::string_view kScheme = "basic ";
  if (value.size() < kScheme.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (lower(value[i]) != kScheme[i]) {
      return std::nullopt;
    }
  }
  value.remove_prefix(kScheme.size());
  while (!value.empty() && value.front() == ' ') {
    value.remove_prefix(1);
  }
  auto decoded = base::base64_decode(value);
  if (!decoded || !base::is_valid_utf8(*decoded)) {
    return std::nullopt;
  }
  auto colon = decoded->find(':');
  if (colon == std::string::npos) {
    return std::nullopt;
  }
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Every byte of the longer text is visited whatever matches, so only the lengths show.
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    diff = static_cast<unsigned char>(diff | (x ^ y));
  }
  return diff == 0;
}

}  // namespace velmora::media_library
