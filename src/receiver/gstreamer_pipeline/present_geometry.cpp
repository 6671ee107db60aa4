// The trimming and fit of a frame into the video surface.
#include "receiver/gstreamer_pipeline/present_geometry.h"

#include <algorithm>
#include <cmath>

#include "base/fit_rect.h"

namespace velmora::receiver {

namespace {

// Trimming is allowed while it removes at most this share of the trimmed side.
constexpr double kMaxTrim = 0.1;

// The start of `value` clamped into [0, limit - 1].
std::int32_t clamp_start(std::int32_t value, std::int32_t limit) {
  if (value < 0) {
    return 0;
  }
  return value <= limit - 1 ? value : limit - 1;
}

}  // namespace

std::int32_t truncate_to_i32(double value) {
  return base::round_to_i32(std::trunc(value));
}

std::optional<PresentGeometry> compute_present_geometry(std::int32_t target_width,
                                                        std::int32_t target_height,
                                                        std::int32_t frame_width,
                                                        std::int32_t frame_height,
                                                        CropRect crop) {
  if (target_width < 1 || target_height < 1 || frame_width < 1 || frame_height < 1) {
    return std::nullopt;
  }
  PresentGeometry g;
  g.src_x = clamp_start(crop.x, frame_width);
  g.src_y = clamp_start(crop.y, frame_height);
  g.src_width = std::min(crop.width, frame_width - g.src_x);
  g.src_height = std::min(crop.height, frame_height - g.src_y);
  if (g.src_width < 1 || g.src_height < 1) {
    return std::nullopt;
  }

  const double target_aspect = static_cast<double>(target_width) / target_height;
  double source_aspect = static_cast<double>(g.src_width) / g.src_height;
  if (target_aspect > source_aspect) {
    std::int32_t h = base::round_to_i32(g.src_width / target_aspect);
    if (h >= 1 && h < g.src_height &&
        static_cast<double>(g.src_height - h) / g.src_height <= kMaxTrim) {
      g.src_y += (g.src_height - h) / 2;
      g.src_height = h;
      source_aspect = static_cast<double>(g.src_width) / g.src_height;
    }
  } else if (source_aspect > target_aspect) {
    std::int32_t w = base::round_to_i32(g.src_height * target_aspect);
    if (w >= 1 && w < g.src_width &&
        static_cast<double>(g.src_width - w) / g.src_width <= kMaxTrim) {
      g.src_x += (g.src_width - w) / 2;
      g.src_width = w;
      source_aspect = static_cast<double>(g.src_width) / g.src_height;
    }
  }

  if (source_aspect > target_aspect) {
    g.dst_width = target_width;
    g.dst_height = truncate_to_i32(target_width / source_aspect);
  } else {
    g.dst_width = truncate_to_i32(source_aspect * target_height);
    g.dst_height = target_height;
  }
  if (g.dst_width < 1 || g.dst_height < 1) {
    return std::nullopt;
  }
  g.dst_x = (target_width - g.dst_width) / 2;
  g.dst_y = (target_height - g.dst_height) / 2;
  return g;
}

}  // namespace velmora::receiver
