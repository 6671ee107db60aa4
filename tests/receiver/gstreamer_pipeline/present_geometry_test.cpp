#include <cmath>
#include <limits>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

#include "receiver/gstreamer_pipeline/present_geometry.h"

namespace velmora::receiver {
namespace {}  // namespace

void PrintTo(const PresentGeometry& g, std::ostream* out) {
  *out << "src " << g.src_width << "x" << g.src_height << "@" << g.src_x << "," << g.src_y
       << " dst " << g.dst_width << "x" << g.dst_height << "@" << g.dst_x << "," << g.dst_y;
}

namespace {

struct GeometryCase {
  const char* name;
  std::int32_t target_width, target_height, frame_width, frame_height;
  CropRect crop;
  std::optional<PresentGeometry> expected;
};

TEST(PresentGeometryTest, TrimsUpToTenPercentAndLetterboxesTheRest) {
  const GeometryCase cases[] = {
      {"same aspect, no trimming",
       1280,
       720,
       1280,
       720,
       {0, 0, 1280, 720},
       PresentGeometry{0, 0, 1280, 720, 0, 0, 1280, 720}},
      {"square window trims nothing (43.75 %)",
       1000,
       1000,
       1280,
       720,
       {0, 0, 1280, 720},
       PresentGeometry{0, 0, 1280, 720, 0, 219, 1000, 562}},
      {"exactly 10 % of the width is trimmed",
       1920,
       1200,
       1920,
       1080,
       {0, 0, 1920, 1080},
       PresentGeometry{96, 0, 1728, 1080, 0, 0, 1920, 1200}},
      {"a wider window trims the height",
       1920,
       1000,
       1920,
       1080,
       {0, 0, 1920, 1080},
       PresentGeometry{0, 40, 1920, 1000, 0, 0, 1920, 1000}},
      {"11 % is too much: bars",
       1000,
       1000,
       1000,
       1125,
       {0, 0, 1000, 1125},
       PresentGeometry{0, 0, 1000, 1125, 56, 0, 888, 1000}},
      {"400 x 400 window, red test frame",
       400,
       400,
       1280,
       720,
       {0, 0, 1280, 720},
       PresentGeometry{0, 0, 1280, 720, 0, 87, 400, 225}},
      {"negative crop x starts at column 0",
       640,
       720,
       1280,
       720,
       {-50, 0, 640, 720},
       PresentGeometry{0, 0, 640, 720, 0, 0, 640, 720}},
      {"crop wider than the frame is clipped",
       1280,
       720,
       1280,
       720,
       {100, 0, 5000, 720},
       PresentGeometry{100, 28, 1180, 664, 0, 0, 1279, 720}},
      {"crop x past the frame keeps its last column",
       10,
       720,
       1280,
       720,
       {5000, 0, 10, 720},
       PresentGeometry{1279, 0, 1, 720, 4, 0, 1, 720}},
      {"portrait content in a landscape window",
       1000,
       500,
       1080,
       2400,
       {0, 0, 1080, 2400},
       PresentGeometry{0, 0, 1080, 2400, 387, 0, 225, 500}},
      {"zero target width", 0, 720, 1280, 720, {0, 0, 1280, 720}, std::nullopt},
      {"zero frame height", 1280, 720, 1280, 0, {0, 0, 1280, 720}, std::nullopt},
      {"empty crop", 1280, 720, 1280, 720, {0, 0, 0, 720}, std::nullopt},
      {"fit rounds to nothing", 1, 1000, 1000, 1, {0, 0, 1000, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = compute_present_geometry(c.target_width, c.target_height, c.frame_width,
                                      c.frame_height, c.crop);
    ASSERT_EQ(g.has_value(), c.expected.has_value());
    if (g) {
      EXPECT_EQ(*g, *c.expected);
    }
  }
}

TEST(PresentGeometryTest, ConversionsSaturateAndNotANumberIsZero) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();

  const struct {
    double value;
    std::int32_t expected;
  } cases[] = {
      {562.5, 562},     {-562.9, -562},    {1e20, kMax}, {-1e20, kMin},
      {INFINITY, kMax}, {-INFINITY, kMin}, {NAN, 0},     {2147483647.9, kMax},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(truncate_to_i32(c.value), c.expected);
  }
}

TEST(PresentGeometryTest, ExtremeSizesStayInsideTheTarget) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  auto wide = compute_present_geometry(kMax, 1, kMax, 1, {0, 0, kMax, 1});
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->dst_width, kMax);
  EXPECT_EQ(wide->dst_height, 1);
  auto tall = compute_present_geometry(1, kMax, 1, kMax, {kMax, kMax, kMax, kMax});
  ASSERT_TRUE(tall);
  EXPECT_EQ(tall->src_y, kMax - 1);
  EXPECT_EQ(tall->src_height, 1);
}

}  // namespace
}  // namespace velmora::receiver
