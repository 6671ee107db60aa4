// ffmpeg on Linux has no Desktop Duplication input: the sender's "ddagrab" source becomes an
// X11 grab of the same monitor, region, frame rate and pointer, just before ffmpeg is started.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/capture/capture.h"

namespace velmora::capture {

// Replaces "-f" "lavfi" "-i" "ddagrab=..." by an x11grab input of monitor `output_idx` of
// `monitors` on `display` (offsets and video_size inside that monitor), and drops
// "hwdownload," from the "-vf" chain; every other argument stays. A list without a ddagrab
// input comes back unchanged. Fails when the monitor is not listed or the region lies outside it.
std::expected<std::vector<std::string>, std::string>
ddagrab_to_x11grab(std::vector<std::string> args,
                   const std::vector<MonitorInfo>& monitors,
                   std::string_view display);

}  // namespace velmora::capture
