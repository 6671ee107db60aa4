#include <cstdlib>
#include <limits>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "receiver/gstreamer_pipeline/present_content.h"

namespace velmora::receiver {
namespace {

struct Box {
  std::int32_t x0, y0, x1, y1;  // inclusive
};

// A black BGRA frame with `box` painted (b, g, r), rows stored top down for stride > 0 and
// bottom up for stride < 0.
std::vector<std::uint8_t> frame_with(std::int32_t height,
                                     std::int32_t stride,
                                     Box box,
                                     std::uint8_t b,
                                     std::uint8_t g,
                                     std::uint8_t r) {
  const std::int32_t row_bytes = std::abs(stride);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(row_bytes) * height);
  for (std::int32_t y = box.y0; y <= box.y1; ++y) {
    const std::int32_t stored = stride > 0 ? y : height - 1 - y;
    for (std::int32_t x = box.x0; x <= box.x1; ++x) {
      std::uint8_t* p = &pixels[static_cast<std::size_t>(stored) * row_bytes + x * 4];
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  }
  return pixels;
}

ReceiverVideoSize size_of(std::int32_t fw,
                          std::int32_t fh,
                          std::int32_t x,
                          std::int32_t y,
                          std::int32_t w,
                          std::int32_t h) {
  ReceiverVideoSize s;
  s.frame_width = fw;
  s.frame_height = fh;
  s.content_x = x;
  s.content_y = y;
  s.content_width = w;
  s.content_height = h;
  return s;
}

TEST(FrameContentBoundsTest, FindsTheLitPictureWidenedByTwoSteps) {
  const Box portrait{460, 0, 819, 719};
  const Box band{460, 100, 819, 299};

  const struct {
    const char* name;
    std::int32_t stride;
    Box box;
    std::uint8_t b, g, r;
    std::optional<ReceiverVideoSize> expected;
  } cases[] = {
      {"centred portrait picture", 1280 * 4, portrait, 0, 0, 255,
       size_of(1280, 720, 456, 0, 367, 720)},
      {"19 in blue alone is lit", 1280 * 4, portrait, 19, 0, 0,
       size_of(1280, 720, 456, 0, 367, 720)},
      {"18 in every channel is black", 1280 * 4, portrait, 18, 18, 18, std::nullopt},
      {"all black", 1280 * 4, {0, 0, -1, -1}, 0, 0, 0, std::nullopt},
      {"band, top-down rows", 1280 * 4, band, 0, 255, 0, size_of(1280, 720, 456, 96, 367, 207)},
      {"band, bottom-up rows", -1280 * 4, band, 0, 255, 0, size_of(1280, 720, 456, 96, 367, 207)},
      {"padded rows", 1280 * 4 + 256, band, 0, 255, 0, size_of(1280, 720, 456, 96, 367, 207)},
      {"nine lit samples select a column",
       1280 * 4,
       {600, 0, 609, 16},
       0,
       0,
       255,
       size_of(1280, 720, 596, 0, 17, 21)},
      {"eight do not", 1280 * 4, {600, 0, 609, 15}, 0, 0, 255, std::nullopt},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pixels = frame_with(720, c.stride, c.box, c.b, c.g, c.r);
    auto bounds = frame_content_bounds(1280, 720, c.stride, pixels);
    EXPECT_EQ(bounds, c.expected);
  }
}

TEST(FrameContentBoundsTest, RefusesShortBuffersAndEmptySizes) {
  auto pixels = frame_with(64, 256, {0, 0, 63, 63}, 255, 255, 255);
  const std::span<const std::uint8_t> all(pixels);
  EXPECT_TRUE(frame_content_bounds(64, 64, 256, all));
  EXPECT_TRUE(frame_content_bounds(64, 64, -256, all));
  EXPECT_FALSE(frame_content_bounds(64, 64, 256, all.first(all.size() - 1)));
  EXPECT_FALSE(frame_content_bounds(64, 64, -256, all.first(all.size() - 1)));
  EXPECT_FALSE(frame_content_bounds(64, 64, 0, all));
  EXPECT_FALSE(frame_content_bounds(0, 64, 256, all));
  EXPECT_FALSE(frame_content_bounds(64, 0, 256, all));
  EXPECT_FALSE(frame_content_bounds(64, 64, std::numeric_limits<std::int64_t>::min(), all));
}

TEST(OrientationVoteTest, AFlipNeedsTwoAgreeingDetectionsInARow) {
  constexpr auto kL = Orientation::landscape;
  constexpr auto kP = Orientation::portrait;
  constexpr auto kN = Orientation::none;

  const struct {
    const char* name;
    std::vector<Orientation> samples;
    Orientation landscape, pending;
    std::uint32_t streak;
  } cases[] = {
      {"first detection decides", {kL}, kL, kN, 0},
      {"one disagreement is pending", {kP, kL}, kP, kL, 1},
      {"two in a row flip", {kP, kL, kL}, kL, kN, 0},
      {"agreement clears the pending flip", {kP, kL, kP, kL}, kP, kL, 1},
      {"portrait after landscape", {kL, kP, kP}, kP, kN, 0},
      {"steady", {kL, kL, kL}, kL, kN, 0},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContentDetectionState state;
    for (Orientation sample : c.samples) {
      vote_orientation(state, sample);
    }
    EXPECT_EQ(state.landscape, c.landscape);
    EXPECT_EQ(state.pending_orientation, c.pending);
    EXPECT_EQ(state.pending_streak, c.streak);
  }
  // A pending flip the other way restarts the streak.
  ContentDetectionState state;
  state.landscape = kP;
  state.pending_orientation = kP;
  state.pending_streak = 1;
  vote_orientation(state, kL);
  EXPECT_EQ(state.pending_orientation, kL);
  EXPECT_EQ(state.pending_streak, 1u);
  EXPECT_EQ(state.landscape, kP);
}

TEST(ChoosePresentCropTest, PrefersLandscapeThenDeclaredThenDetected) {
  const auto portrait_info = size_of(1280, 720, 460, 0, 360, 720);
  const auto wide_info = size_of(1280, 720, 0, 100, 1280, 500);
  const auto other_size = size_of(1920, 1080, 700, 0, 520, 1080);
  const auto detected = size_of(1280, 720, 456, 0, 367, 720);
  const CropRect whole{0, 0, 1280, 720};

  const struct {
    const char* name;
    Orientation landscape;
    std::optional<ReceiverVideoSize> info;
    std::optional<ReceiverVideoSize> detected;
    CropRect expected;
  } cases[] = {
      {"landscape shows the whole frame", Orientation::landscape, portrait_info, detected, whole},
      {"undecided takes the declared rectangle",
       Orientation::none,
       wide_info,
       detected,
       {0, 100, 1280, 500}},
      {"portrait takes a portrait declaration",
       Orientation::portrait,
       portrait_info,
       detected,
       {460, 0, 360, 720}},
      {"portrait skips a wide declaration",
       Orientation::portrait,
       wide_info,
       detected,
       {456, 0, 367, 720}},
      {"declared for another size", Orientation::none, other_size, detected, {456, 0, 367, 720}},
      {"detected for another size", Orientation::portrait, std::nullopt, other_size, whole},
      {"nothing known", Orientation::none, std::nullopt, std::nullopt, whole},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_present_crop(1280, 720, c.landscape, c.info, c.detected), c.expected);
  }
}

}  // namespace
}  // namespace velmora::receiver
