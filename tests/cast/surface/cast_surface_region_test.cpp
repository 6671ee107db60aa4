// The cast surface's outline: the rounded base, each cut-out's corners and the sums that reach
// the 32-bit limit, judged by the pixels they keep.
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cast/surface.h"

namespace velmora::cast {
namespace {

using records::VideoSurfaceCutout;

struct Pixel {
  std::int64_t x;
  std::int64_t y;
  bool kept;
};

struct RegionCase {
  const char* name;
  std::int32_t radius;
  std::vector<VideoSurfaceCutout> cutouts;
  std::vector<Pixel> pixels;
};

TEST(CastSurfaceRegionTest, KeepsThePixelsOfTheOutlineMinusTheCutouts) {
  // A 200 x 100 surface throughout.
  const RegionCase cases[] = {
      {"square corners",
       0,
       {},
       {{0, 0, true}, {199, 99, true}, {200, 50, false}, {50, 100, false}}},
      // A rounded base leaves out its right column and bottom row, as GDI does.
      {"corners of 14",
       14,
       {},
       {{0, 0, false},
        {1, 1, false},
        {7, 7, true},
        {0, 50, true},
        {198, 98, false},
        {198, 50, true},
        {199, 50, false},
        {100, 99, false}}},
      {"plain cut-out",
       0,
       {{10, 10, 40, 20, 0}},
       {{10, 10, false}, {49, 29, false}, {50, 30, true}, {9, 10, true}, {10, 30, true}}},
      {"negative radius is plain", 0, {{10, 10, 40, 20, -5}}, {{10, 10, false}, {50, 20, true}}},
      // Half the smaller side: corner circles of 10 around (20, 20) and (40, 20); the box one
      // pixel larger makes up for the column and row a rounded box leaves out.
      {"radius past half the side",
       0,
       {{10, 10, 40, 20, 100}},
       {{10, 10, true},
        {14, 14, false},
        {30, 10, false},
        {49, 20, false},
        {50, 20, true},
        {30, 29, false},
        {30, 30, true}}},
      {"empty cut-outs are skipped",
       0,
       {{10, 10, 0, 20, 0}, {10, 10, 40, -1, 0}},
       {{10, 10, true}, {30, 20, true}}},
      {"width to the 32-bit limit",
       0,
       {{150, 0, INT_MAX, INT_MAX, 0}},
       {{149, 50, true}, {150, 50, false}, {199, 99, false}}},
      {"rounded to the 32-bit limit",
       0,
       {{150, 40, INT_MAX, INT_MAX, 6}},
       {{150, 40, true}, {160, 50, false}, {199, 99, false}, {149, 99, true}}},
      {"everything cut away", 14, {{0, 0, 200, 100, 0}}, {{100, 50, false}, {7, 7, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto region = cast_surface_region(200, 100, c.radius, c.cutouts);
    for (const auto& p : c.pixels) {
      EXPECT_EQ(region.contains(p.x, p.y), p.kept) << "pixel " << p.x << "," << p.y;
    }
  }
}

TEST(CastSurfaceRegionTest, CornerEllipseIsTheRadiusWideAndHigh) {
  // With 14 the ellipse is 14 x 14: the first row starts 7 pixels in at most, and the
  // seventh row from the top reaches the left edge.
  const auto region = cast_surface_region(200, 100, 14, {});
  std::int64_t first = 0;
  while (!region.contains(first, 0)) {
    ++first;
  }
  EXPECT_GT(first, 2);
  EXPECT_LE(first, 7);
  EXPECT_TRUE(region.contains(0, 7));
  EXPECT_FALSE(region.contains(0, 2));
}

}  // namespace
}  // namespace velmora::cast
