// What the media server's API is asked about for an RTSP address: its stream path and the
// app and stream names the server splits it into. (Its RTSP port: rtsp/media_server.h.)
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::rtsp {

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

// The address's path split at its first "/". Fails with "invalid rtsp url: <address>" without a path and
// "invalid rtsp path: <path>" when a side is empty.
std::expected<AppStream, std::string> rtsp_app_stream(std::string_view rtsp_url);

}  // namespace velmora::rtsp
