// Regions as GDI makes them: which pixels a rectangle, a rounded rectangle and a difference
// cover, and the band form XShape receives.
#include <climits>

#include <gtest/gtest.h>

#include "platform/window_surface/x11_region.h"

namespace velmora::window_surface {
namespace {

struct Probe {
  std::int64_t x;
  std::int64_t y;
  bool inside;
};

struct RegionCase {
  const char* name;
  Region region;
  std::vector<Probe> probes;
};

const RegionRect kSurface{0, 0, 300, 200};

TEST(Region, CoversThePixelsGdiWouldCover) {
  const std::vector<RegionCase> cases = {
      {"rectangle excludes its right and bottom edge",
       Region::rectangle(0, 0, 300, 200),
       {{0, 0, true}, {299, 199, true}, {300, 0, false}, {0, 200, false}, {-1, 0, false}}},
      {"rectangle corners in either order",
       Region::rectangle(300, 200, 0, 0),
       {{0, 0, true}, {299, 199, true}, {300, 199, false}}},
      {"round rectangle one past the surface: corners cut, edges kept",
       Region::round_rectangle(0, 0, 301, 201, 200, 200, kSurface),
       {{0, 0, false},
        {299, 0, false},
        {0, 199, false},
        {299, 199, false},
        {28, 28, false},
        {30, 30, true},
        {150, 0, true},
        {150, 199, true},
        {0, 100, true},
        {299, 100, true},
        {300, 100, false},
        {150, 200, false}}},
      {"ellipse below 2 is a plain rectangle",
       Region::round_rectangle(0, 0, 301, 201, 1, 1, kSurface),
       {{0, 0, true}, {299, 199, true}, {300, 199, false}}},
      {"ellipse above the box is cut to the box",
       Region::round_rectangle(0, 0, 11, 11, 1000, 1000, kSurface),
       {{5, 0, true}, {0, 5, true}, {0, 0, false}, {9, 9, false}, {5, 5, true}}},
      {"difference opens a hole",
       Region::rectangle(0, 0, 100, 100).subtract(Region::rectangle(20, 20, 40, 40)),
       {{30, 30, false}, {20, 20, false}, {19, 30, true}, {40, 30, true}, {30, 40, true}}},
      {"a hole reaching the 32-bit limit is built only inside the surface",
       Region::rectangle(0, 0, 300, 200)
           .subtract(Region::round_rectangle(50, 50, INT_MAX, INT_MAX, 100, 100, kSurface)),
       {{49, 100, true}, {50, 50, true}, {120, 120, false}, {299, 199, false}, {100, 49, true}}},
      {"a hole covering everything leaves nothing",
       Region::rectangle(0, 0, 10, 10).subtract(Region::rectangle(-5, -5, 50, 50)),
       {{0, 0, false}, {9, 9, false}}},
  };
  for (const auto& c : cases) {
    for (const auto& p : c.probes) {
      EXPECT_EQ(c.region.contains(p.x, p.y), p.inside)
          << c.name << ": (" << p.x << ", " << p.y << ")";
    }
  }
}

TEST(Region, RoundCornersAreSymmetric) {
  auto region = Region::round_rectangle(0, 0, 301, 201, 200, 120, kSurface);
  for (std::int64_t y = 0; y < 200; ++y) {
    for (std::int64_t x = 0; x < 300; ++x) {
      ASSERT_EQ(region.contains(x, y), region.contains(299 - x, y)) << x << "," << y;
      ASSERT_EQ(region.contains(x, y), region.contains(x, 199 - y)) << x << "," << y;
    }
  }
}

TEST(Region, RectanglesComeInBandOrder) {
  auto region = Region::rectangle(0, 0, 100, 100).subtract(Region::rectangle(20, 20, 40, 40));
  EXPECT_EQ(region.rectangles(),
            (std::vector<RegionRect>{
                {0, 0, 100, 20}, {0, 20, 20, 20}, {40, 20, 60, 20}, {0, 40, 100, 60}}));
  EXPECT_TRUE(Region::rectangle(5, 5, 5, 50).empty());
  // Rows with equal spans join into one band.
  EXPECT_EQ(Region::round_rectangle(0, 0, 301, 201, 1, 1, kSurface).bands().size(), 1u);
}

}  // namespace
}  // namespace velmora::window_surface
