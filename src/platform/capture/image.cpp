#include "platform/capture/image.h"

#include <algorithm>
#include <utility>

namespace velmora::capture {

namespace {

// The source rows (or columns) under output row `i` of `to`.
std::pair<std::uint32_t, std::uint32_t>
span(std::uint32_t i, std::uint32_t from, std::uint32_t to) {
  const auto first = static_cast<std::uint32_t>(static_cast<std::uint64_t>(i) * from / to);
  const auto last = static_cast<std::uint32_t>(static_cast<std::uint64_t>(i + 1) * from / to);
  return {first, std::max(last, first + 1)};
}

}  // namespace

Image resize_image(const Image& image, std::uint32_t width, std::uint32_t height) {
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0) {
    return image;
  }
  Image out{.width = width, .height = height, .rgba = {}};
  out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t oy = 0; oy < height; ++oy) {
    const auto [y0, y1] = span(oy, image.height, height);
    for (std::uint32_t ox = 0; ox < width; ++ox) {
      const auto [x0, x1] = span(ox, image.width, width);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint32_t y = y0; y < y1; ++y) {
        const std::uint8_t* p =
            image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x0) * 4;
        for (std::uint32_t x = x0; x < x1; ++x, p += 4) {
          for (int c = 0; c < 4; ++c) {
            sum[c] += p[c];
          }
        }
      }
      const std::uint64_t count = static_cast<std::uint64_t>(y1 - y0) * (x1 - x0);
      std::uint8_t* q = out.rgba.data() + (static_cast<std::size_t>(oy) * width + ox) * 4;
      for (int c = 0; c < 4; ++c) {
        q[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
      }
    }
  }
  return out;
}

}  // namespace velmora::capture
