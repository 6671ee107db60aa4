// What the RTSP road reads out of an RTSP address: the RTSP port, the stream path and the
// media server's app and stream names.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::rtsp {

inline constexpr std::uint16_t kDefaultRtspPort = 8554;

// The port after the last ":" of the authority of an "rtsp://" address that has a path;
// 8554 whenever none can be read. Never fails.
std::uint16_t parse_rtsp_port(std::string_view rtsp_url);

// Without its leading and trailing "/".
std::string_view trim_path_slashes(std::string_view path);

// Everything after the first "/" behind "://", without leading and trailing "/"; a query stays.
// Absent when there is no "://", no "/" after it, or nothing is left.
std::optional<std::string> rtsp_stream_path(std::string_view rtsp_url);

struct AppStream {
  std::string app;
  std::string stream;  // may itself hold "/"
};

// A path split at its first "/"; absent when there is none or a side is empty.
std::optional<AppStream> split_stream_path(std::string_view path);

// The address's path split at its first "/". Fails with "invalid rtsp url: <address>" without a
// path and "invalid rtsp path: <path>" when a side is empty.
std::expected<AppStream, std::string> rtsp_app_stream(std::string_view rtsp_url);

}  // namespace velmora::rtsp
