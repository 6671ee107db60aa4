// Test helpers of the presenters: a white window to draw into, one-colour frames.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/window_surface/gdi_test_window.h"

namespace velmora::receiver::testing {

class PresentTestWindow : public window_surface::testing::GdiTestWindow {
public:
  PresentTestWindow(unsigned width, unsigned height)
      : GdiTestWindow(width, height, window_surface::testing::kWhiteBackground) {}
};

// A BGRA frame of one colour.
inline std::vector<std::uint8_t> solid_frame(std::int32_t width,
                                             std::int32_t height,
                                             std::uint8_t blue,
                                             std::uint8_t green,
                                             std::uint8_t red) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = blue;
    pixels[i + 1] = green;
    pixels[i + 2] = red;
    pixels[i + 3] = 255;
  }
  return pixels;
}

}  // namespace velmora::receiver::testing
