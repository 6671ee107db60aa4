// Sizes are made even because 4:2:0 encoders refuse odd frame sides.
#include "base/fit_rect.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::base {

namespace {

std::int32_t even_down(std::int32_t value) {
  return value < 2 ? 1 : value & ~std::int32_t{1};
}

// A side below 3 counts as 2, the smallest even side.
std::int32_t at_least_two(std::int32_t value) {
  return value >= 3 ? value : 2;
}

}  // namespace

std::int32_t round_to_i32(double value) {
  double rounded = std::round(value);
  if (std::isnan(rounded)) {
    return 0;
  }
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(rounded);
}

double fit_scale(std::string_view fit_mode,
                 std::int32_t src_width,
                 std::int32_t src_height,
                 std::int32_t target_width,
                 std::int32_t target_height) {
  double sx = static_cast<double>(target_width) / src_width;
  double sy = static_cast<double>(target_height) / src_height;
  return fit_mode == "cover" ? std::max(sx, sy) : std::min(sx, sy);
}

FitRect compute_fit_rect(std::string_view fit_mode,
                         std::int32_t src_width,
                         std::int32_t src_height,
                         std::int32_t target_width,
                         std::int32_t target_height) {
  if (src_width <= 0 || src_height <= 0 || target_width <= 0 || target_height <= 0) {
    return {std::max(target_width, 1), std::max(target_height, 1), 0, 0};
  }
  if (fit_mode == "fill") {
    return {target_width, target_height, 0, 0};
  }
  const bool cover = fit_mode == "cover";
  double scale = fit_scale(fit_mode, src_width, src_height, target_width, target_height);
  std::int32_t rw = even_down(round_to_i32(src_width * scale));
  std::int32_t rh = even_down(round_to_i32(src_height * scale));
  FitRect rect;
  if (cover) {
    rect.width = at_least_two(rw);
    rect.height = at_least_two(rh);
  } else {
    rect.width = rw < 2 ? 2 : std::min(rw, at_least_two(target_width));
    rect.height = rh < 2 ? 2 : std::min(rh, at_least_two(target_height));
  }
  // Both operands are in 32 bits; the difference is taken in 64 so an overhang cannot overflow.
  rect.x = static_cast<std::int32_t>((std::int64_t{target_width} - rect.width) / 2);
  rect.y = static_cast<std::int32_t>((std::int64_t{target_height} - rect.height) / 2);
  return rect;
}

}  // namespace velmora::base
