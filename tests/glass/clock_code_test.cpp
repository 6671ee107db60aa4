#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "glass/clock_code.h"

namespace velmora::glass {
namespace {

// A luma plane of the screen painted as the painter does (field 48, black 16, white 235),
// shrunk to `width` x `height` by averaging, with noise of up to `noise` levels.
struct Picture {
  std::vector<std::uint8_t> luma;
  int width = 0;
  int height = 0;
  int stride = 0;

  LumaView view() const { return {luma.data(), stride, width, height}; }
};

Picture paint(const ClockStamp& stamp,
              const CodeLayout& layout,
              int width,
              int height,
              int noise = 0,
              const std::vector<int>& grey_cells = {}) {
  const int sw = layout.screen_width;
  const int sh = layout.screen_height;
  std::vector<std::uint8_t> screen(static_cast<std::size_t>(sw) * sh, 48);
  const auto cells = encode_stamp(stamp);
  for (int i = 0; i < kCodeCells; ++i) {
    const bool grey = std::find(grey_cells.begin(), grey_cells.end(), i) != grey_cells.end();
    const std::uint8_t level = grey ? 128 : cells[static_cast<std::size_t>(i)] ? 235 : 16;
    const int x0 = layout.x + (i % kCodeColumns) * layout.cell;
    const int y0 = layout.y + (i / kCodeColumns) * layout.cell;
    for (int y = y0; y < y0 + layout.cell; ++y) {
      for (int x = x0; x < x0 + layout.cell; ++x) {
        screen[static_cast<std::size_t>(y) * sw + x] = level;
      }
    }
  }
  Picture p{{}, width, height, width + 32};  // rows padded past the width
  p.luma.assign(static_cast<std::size_t>(p.stride) * height, 0);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> jitter(-noise, noise);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int sx0 = x * sw / width;
      const int sx1 = std::max(sx0 + 1, (x + 1) * sw / width);
      const int sy0 = y * sh / height;
      const int sy1 = std::max(sy0 + 1, (y + 1) * sh / height);
      long sum = 0;
      for (int sy = sy0; sy < sy1; ++sy) {
        for (int sx = sx0; sx < sx1; ++sx) {
          sum += screen[static_cast<std::size_t>(sy) * sw + sx];
        }
      }
      const int level = static_cast<int>(sum / ((sx1 - sx0) * (sy1 - sy0))) + jitter(random);
      p.luma[static_cast<std::size_t>(y) * p.stride + x] =
          static_cast<std::uint8_t>(std::clamp(level, 0, 255));
    }
  }
  return p;
}

TEST(ClockCode, ReadsTheStampAtTheScreenSizeAndScaledDown) {
  const CodeLayout layout;
  const ClockStamp stamp{0x89abcdefu, (std::uint64_t{1} << 47) + 123456789};

  struct Case {
    int width, height, noise;
  };

  for (const Case c :
       {Case{1920, 1080, 0}, Case{1920, 1080, 40}, Case{1280, 720, 20}, Case{960, 540, 20}}) {
    const Picture picture = paint(stamp, layout, c.width, c.height, c.noise);
    const auto read = read_stamp(picture.view(), layout);
    ASSERT_TRUE(read) << c.width << "x" << c.height << " noise " << c.noise;
    EXPECT_EQ(*read, stamp);
  }
}

TEST(ClockCode, AFrameThatCannotBeTrustedIsUnreadableNeverMisread) {
  const CodeLayout layout;
  const ClockStamp stamp{41, 5'000'000};
  // A cell that is neither black nor white, as a smeared or half-updated picture has.
  EXPECT_FALSE(read_stamp(paint(stamp, layout, 1920, 1080, 0, {17}).view(), layout));
  // A cell read wrong: the checksum refuses the whole code.
  auto cells = encode_stamp(stamp);
  for (const int flipped : {0, 40, 79, 80, 95}) {
    auto broken = cells;
    broken[static_cast<std::size_t>(flipped)] = !broken[static_cast<std::size_t>(flipped)];
    EXPECT_FALSE(decode_cells(broken)) << "cell " << flipped;
  }
  // No code where the reader looks: a plain field reads as all black, which no checksum fits.
  const Picture elsewhere = paint(stamp, {.x = 32, .y = 600}, 1920, 1080);
  EXPECT_FALSE(read_stamp(elsewhere.view(), layout));
}

}  // namespace
}  // namespace velmora::glass
