// Where a decoded frame lands in the video surface: the part of the frame to draw and its
// place in the target, trimmed by up to 10 % to fill the target. Pure; the pointer mapping
// inverts it, so the trimming is part of the result.
#pragma once

#include <cstdint>
#include <optional>

namespace velmora::receiver {

// Frame pixels.
struct CropRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  friend bool operator==(const CropRect&, const CropRect&) = default;
};

struct PresentGeometry {
  std::int32_t src_x = 0;
  std::int32_t src_y = 0;
  std::int32_t src_width = 0;
  std::int32_t src_height = 0;
  std::int32_t dst_x = 0;
  std::int32_t dst_y = 0;
  std::int32_t dst_width = 0;
  std::int32_t dst_height = 0;

  friend bool operator==(const PresentGeometry&, const PresentGeometry&) = default;
};

// None when a size is below 1 or nothing of the crop lies inside the frame or the fit is empty.
std::optional<PresentGeometry> compute_present_geometry(std::int32_t target_width,
                                                        std::int32_t target_height,
                                                        std::int32_t frame_width,
                                                        std::int32_t frame_height,
                                                        CropRect crop);

// value truncated toward zero, saturated to 32 bits; not a number gives 0.
std::int32_t truncate_to_i32(double value);

}  // namespace velmora::receiver
