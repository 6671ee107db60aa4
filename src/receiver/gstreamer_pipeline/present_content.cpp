// Content bounds on a sparse grid of at most about 640 x 360 samples, and the crop choice.
#include "receiver/gstreamer_pipeline/present_content.h"

#include <algorithm>
#include <cstdlib>

namespace velmora::receiver {

namespace {

// A sample whose blue, green and red are all at most this is black.
constexpr std::uint8_t kBlackLevel = 18;

struct Frame {
  std::int32_t height;
  std::int64_t stride;
  std::span<const std::uint8_t> pixels;

  bool lit(std::int32_t x, std::int32_t y) const {
    // Rows count from the top of the picture; a negative stride stores them bottom up.
    const std::int64_t row = stride > 0 ? y : height - 1 - y;
    const std::int64_t offset = row * std::abs(stride) + 4LL * x;
    if (offset < 0 || static_cast<std::uint64_t>(offset) + 3 > pixels.size()) {
      return false;
    }
    const std::uint8_t* p = pixels.data() + offset;
    return p[0] > kBlackLevel || p[1] > kBlackLevel || p[2] > kBlackLevel;
  }
};

std::int32_t grid_step(std::int32_t size, std::int32_t cells) {
  std::int32_t step = size / cells;
  return step >= 2 ? step : 1;
}

bool same_frame(const ReceiverVideoSize& size, std::int32_t width, std::int32_t height) {
  return size.frame_width == width && size.frame_height == height;
}

CropRect content_of(const ReceiverVideoSize& size) {
  return {size.content_x, size.content_y, size.content_width, size.content_height};
}

}  // namespace

std::optional<ReceiverVideoSize> frame_content_bounds(std::int32_t width,
                                                      std::int32_t height,
                                                      std::int64_t stride,
                                                      std::span<const std::uint8_t> pixels) {
  // |stride| is bounded so the product below cannot overflow.
  if (width <= 0 || height <= 0 || stride == 0 || stride < -(1LL << 32) || stride > (1LL << 32) ||
      pixels.size() < static_cast<std::uint64_t>(height) * std::abs(stride)) {
    return std::nullopt;
  }
  const Frame frame{height, stride, pixels};
  const std::int32_t cs = grid_step(width, 640);
  const std::int32_t rs = grid_step(height, 360);
  const std::int32_t sampled_rows = (height + rs - 1) / rs;

  const std::int32_t column_threshold = std::max(3, sampled_rows / 40);
  std::optional<std::int32_t> xf;
  std::int32_t xl = 0;
  for (std::int32_t x = 0; x < width; x += cs) {
    std::int32_t count = 0;
    for (std::int32_t y = 0; y < height; y += rs) {
      count += frame.lit(x, y) ? 1 : 0;
    }
    if (count >= column_threshold) {
      xf = xf.value_or(x);
      xl = x;
    }
  }
  if (!xf) {
    return std::nullopt;
  }

  const std::int32_t row_threshold = std::max(3, ((xl - *xf + 1) / cs) / 40);
  std::optional<std::int32_t> yf;
  std::int32_t yl = 0;
  for (std::int32_t y = 0; y < height; y += rs) {
    std::int32_t count = 0;
    for (std::int32_t x = *xf; x <= xl; x += cs) {
      count += frame.lit(x, y) ? 1 : 0;
    }
    if (count >= row_threshold) {
      yf = yf.value_or(y);
      yl = y;
    }
  }
  if (!yf) {
    return std::nullopt;
  }

  const std::int32_t x0 = std::max(0, *xf - 2 * cs);
  const std::int32_t x1 =
      static_cast<std::int32_t>(std::min<std::int64_t>(width, xl + 2LL * cs + 1));
  const std::int32_t y0 = std::max(0, *yf - 2 * rs);
  const std::int32_t y1 =
      static_cast<std::int32_t>(std::min<std::int64_t>(height, yl + 2LL * rs + 1));
  if (x1 <= x0 || y1 <= y0) {
    return std::nullopt;
  }
  ReceiverVideoSize bounds;
  bounds.frame_width = width;
  bounds.frame_height = height;
  bounds.content_x = x0;
  bounds.content_y = y0;
  bounds.content_width = x1 - x0;
  bounds.content_height = y1 - y0;
  return bounds;
}

void vote_orientation(ContentDetectionState& state, Orientation sample) {
  if (state.landscape == Orientation::none || state.landscape == sample) {
    if (state.landscape == Orientation::none) {
      state.landscape = sample;
    }
    state.pending_orientation = Orientation::none;
    state.pending_streak = 0;
    return;
  }
  state.pending_streak = state.pending_orientation == sample ? state.pending_streak + 1 : 1;
  state.pending_orientation = sample;
  if (state.pending_streak > 1) {
    state.landscape = sample;
    state.pending_orientation = Orientation::none;
    state.pending_streak = 0;
  }
}

CropRect choose_present_crop(std::int32_t width,
                             std::int32_t height,
                             Orientation landscape,
                             const std::optional<ReceiverVideoSize>& display_info,
                             const std::optional<ReceiverVideoSize>& detected) {
  const CropRect whole{0, 0, width, height};
  if (landscape == Orientation::landscape) {
    return whole;
  }
  if (display_info && same_frame(*display_info, width, height) &&
      (landscape == Orientation::none ||
       display_info->content_width <= display_info->content_height)) {
    return content_of(*display_info);
  }
  if (detected && same_frame(*detected, width, height)) {
    return content_of(*detected);
  }
  return whole;
}

}  // namespace velmora::receiver
