// The picture the pattern window paints, and how a test reads it back from a received frame:
// the frame counter along the window's top edge, and the black bars the contain fit leaves
// around a window whose shape differs from the frame's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

namespace velmora::testing::pattern {

inline constexpr std::uint32_t kBackground = 0x404040;
inline constexpr std::uint32_t kBar = 0xe0c020;
inline constexpr int kCell = 32;  // pixels of one counter cell, in the window
inline constexpr int kBits = 16;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where a window of that size lands on a frame of that size when it is fitted whole.
inline Rect contained(int window_width, int window_height, int frame_width, int frame_height) {
  const double scale = std::min(static_cast<double>(frame_width) / window_width,
                                static_cast<double>(frame_height) / window_height);
  const int w = static_cast<int>(window_width * scale);
  const int h = static_cast<int>(window_height * scale);
  return {(frame_width - w) / 2, (frame_height - h) / 2, w, h};
}

// An RGBx frame, rows without padding.
struct Frame {
  std::span<const std::uint8_t> pixels;
  int width = 0, height = 0;

  // The mean of the three colours at (x, y), or -1 outside the frame.
  int brightness(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
      return -1;
    }
    const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)) *
                    4;
    return (pixels[at] + pixels[at + 1] + pixels[at + 2]) / 3;
  }
};

// The counter of a window of `window_width` drawn at `at`; none when a cell is neither white nor
// black (not the pattern, or not where it was expected).
inline std::optional<std::uint32_t> read_counter(const Frame& frame, Rect at, int window_width) {
  std::uint32_t value = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    const int x = at.x + (bit * kCell + kCell / 2) * at.width / window_width;
    const int y = at.y + (kCell / 2) * at.width / window_width;
    const int level = frame.brightness(x, y);
    if (level > 170) {
      value = (value << 1) | 1u;
    } else if (level >= 0 && level < 60) {
      value <<= 1;
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// True when the frame is black left and right of `at` (or above and below it), as the fit pads
// a window narrower (or flatter) than the frame; false when the window's field reaches there.
inline bool padded_around(const Frame& frame, Rect at) {
  const bool sides = at.x > 8;
  const int a = sides ? frame.brightness(at.x / 2, frame.height / 2)
                      : frame.brightness(frame.width / 2, at.y / 2);
  const int b = sides ? frame.brightness(at.x + at.width + at.x / 2, frame.height / 2)
                      : frame.brightness(frame.width / 2, at.y + at.height + at.y / 2);
  return a >= 0 && a < 24 && b >= 0 && b < 24;
}

// True when the window's field (grey, or the bar) reaches the left and right edges of `at`
// halfway down: a narrower picture between bars would leave black there.
inline bool field_reaches_sides(const Frame& frame, Rect at) {
  const int y = at.y + at.height / 2;
  const int a = frame.brightness(at.x + 4, y);
  const int b = frame.brightness(at.x + at.width - 5, y);
  return a >= 40 && b >= 40;
}

// The counter of a window of that size fitted whole into the frame, when the frame shows it so:
// the counter where the fit puts it, the window's field out to its sides, and bars exactly when
// the shapes differ. Without the sides a 4:3 picture between bars reads as a 16:9 one's counter,
// its bars as zero bits.
inline std::optional<std::uint32_t>
window_counter(const Frame& frame, int window_width, int window_height) {
  const Rect at = contained(window_width, window_height, frame.width, frame.height);
  const bool padded = at.width < frame.width - 8 || at.height < frame.height - 8;
  auto counter = read_counter(frame, at, window_width);
  if (!counter || !field_reaches_sides(frame, at) || padded_around(frame, at) != padded) {
    return std::nullopt;
  }
  return counter;
}

}  // namespace velmora::testing::pattern
