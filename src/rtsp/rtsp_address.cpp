// Address reading shared by both senders, the waits and the API client.
#include "rtsp/rtsp_address.h"

#include <charconv>
#include <utility>

namespace velmora::rtsp {

std::string_view trim_path_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') {
    text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == '/') {
    text.remove_suffix(1);
  }
  return text;
}

std::uint16_t parse_rtsp_port(std::string_view rtsp_url) {
  constexpr std::string_view kScheme = "rtsp://";
  if (!rtsp_url.starts_with(kScheme)) {
    return kDefaultRtspPort;
  }
  const std::string_view rest = rtsp_url.substr(kScheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) {
    return kDefaultRtspPort;
  }
  const std::string_view authority = rest.substr(0, slash);
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) {
    return kDefaultRtspPort;
  }
  std::string_view digits = authority.substr(colon + 1);
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return kDefaultRtspPort;
  }
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return kDefaultRtspPort;
  }
  return port;
}

std::optional<std::string> rtsp_stream_path(std::string_view rtsp_url) {
  const auto scheme_end = rtsp_url.find("://");
  if (scheme_end == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view rest = rtsp_url.substr(scheme_end + 3);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view path = trim_path_slashes(rest.substr(slash + 1));
  if (path.empty()) {
    return std::nullopt;
  }
  return std::string(path);
}

std::optional<AppStream> split_stream_path(std::string_view path) {
  const auto slash = path.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == path.size()) {
    return std::nullopt;
  }
  return AppStream{.app = std::string(path.substr(0, slash)),
                   .stream = std::string(path.substr(slash + 1))};
}

std::expected<AppStream, std::string> rtsp_app_stream(std::string_view rtsp_url) {
  auto path = rtsp_stream_path(rtsp_url);
  if (!path) {
    return std::unexpected("invalid rtsp url: " + std::string(rtsp_url));
  }
  auto split = split_stream_path(*path);
  if (!split) {
    return std::unexpected("invalid rtsp path: " + *path);
  }
  return std::move(*split);
}

}  // namespace velmora::rtsp
