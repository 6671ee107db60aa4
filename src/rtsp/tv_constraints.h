// A television's negotiated limits folded into the video parameters a direct sender uses.
// Shared by the direct stream and the RTSP road, which log their outcome themselves.
#pragma once

#include <cstdint>
#include <optional>

#include "records/records/negotiation.h"

namespace velmora::rtsp {

struct VideoParams {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t bitrate_kbps = 0;

  friend bool operator==(const VideoParams&, const VideoParams&) = default;
};

// Pure apart from its info lines under "velmoracast_desktop::rtsp"; never fails. A tier below 3
// replaces a size above 1280x720 by exactly 1280x720, whatever the aspect ratio.
VideoParams apply_tv_constraints(std::uint32_t width,
                                 std::uint32_t height,
                                 std::uint32_t fps,
                                 std::uint32_t bitrate_kbps,
                                 const std::optional<records::TvConstraints>& constraints);

}  // namespace velmora::rtsp
