// The order of the steps is fixed: the frame rate, the size, the bitrate, then the two notes
// that only the television's controller acts on.
#include "rtsp/tv_constraints.h"

#include <algorithm>

#include "logging/logging.h"

namespace velmora::rtsp {

VideoParams apply_tv_constraints(std::uint32_t width,
                                 std::uint32_t height,
                                 std::uint32_t fps,
                                 std::uint32_t bitrate_kbps,
                                 const std::optional<records::TvConstraints>& constraints) {
  VideoParams out{width, height, fps, bitrate_kbps};
  if (!constraints) {
    return out;
  }
  const auto log = logging::get("velmoracast_desktop::rtsp");
  if (constraints->target_fps) {
    out.fps = std::min(out.fps, *constraints->target_fps);
  }
  if (constraints->max_tier && *constraints->max_tier < 3 &&
      (out.width > 1280 || out.height > 720)) {
    out.width = 1280;
    out.height = 720;
    // The line names tier 2 whichever low tier applied.
    log->info("pontiro-tcp | TV constraint: max_tier=2, capping to 1280x720");
  }
  if (constraints->max_bitrate_kbps) {
    out.bitrate_kbps = std::min(out.bitrate_kbps, *constraints->max_bitrate_kbps);
  }
  if (constraints->bitrate_mode) {
    log->info("pontiro-tcp | TV requested bitrate mode: {}", *constraints->bitrate_mode);
  }
  if (constraints->disable_abr) {
    log->info("pontiro-tcp | TV requested disable ABR (fixed tier)");
  }
  return out;
}

}  // namespace velmora::rtsp
