#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/fit_rect.h"

namespace velmora::base {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

struct FitCase {
  const char* name;
  std::string mode;
  std::int32_t sw, sh, tw, th;
  FitRect want;
};

const FitCase kCases[] = {
    {"square_contain", "contain", 1000, 1000, 1920, 1080, {1080, 1080, 420, 0}},
    {"square_cover_overhangs_top", "cover", 1000, 1000, 1920, 1080, {1920, 1920, 0, -420}},
    {"portrait_contain", "contain", 1080, 1920, 1920, 1080, {608, 1080, 656, 0}},
    // 3413.33 rounds to 3413, made even; the overhang divides toward zero.
    {"portrait_cover_odd_rounding", "cover", 1080, 1920, 1920, 1080, {1920, 3412, 0, -1166}},
    {"landscape_cover_overhangs_left", "cover", 1920, 1080, 1080, 1920, {3412, 1920, -1166, 0}},
    // 1079.47 rounds to 1079, made even to 1078: one pixel of bar top and bottom.
    {"odd_height_made_even", "contain", 1366, 768, 1920, 1080, {1920, 1078, 0, 1}},
    // 1920.94 rounds to 1921, made even to 1920: exactly the frame.
    {"odd_width_cover_made_even", "cover", 1366, 768, 1920, 1080, {1920, 1080, 0, 0}},
    {"downscale_contain", "contain", 1920, 1080, 1280, 720, {1280, 720, 0, 0}},
    {"fill_stretches", "fill", 1366, 768, 1920, 1080, {1920, 1080, 0, 0}},
    {"fill_keeps_odd_target", "fill", 640, 480, 1281, 721, {1281, 721, 0, 0}},
    {"unknown_mode_is_contain", "zoom", 1080, 1920, 1920, 1080, {608, 1080, 656, 0}},
    {"capitalised_cover_is_contain", "Cover", 1000, 1000, 1920, 1080, {1080, 1080, 420, 0}},
    {"capitalised_fill_is_contain", "FILL", 1000, 1000, 1920, 1080, {1080, 1080, 420, 0}},
    {"zero_source_width", "cover", 0, 1080, 1920, 1080, {1920, 1080, 0, 0}},
    {"negative_source_height", "fill", 1920, -1, 1280, 720, {1280, 720, 0, 0}},
    {"zero_target_raised_to_one", "contain", 1920, 1080, 0, -5, {1, 1, 0, 0}},
    {"zero_target_height_keeps_width", "cover", 1920, 1080, 640, 0, {640, 1, 0, 0}},
    // Target sides below 3 count as 2; a 1-pixel side still gets 2 and a zero offset.
    {"target_two_by_two", "contain", 100, 100, 2, 2, {2, 2, 0, 0}},
    {"target_one_by_one", "contain", 100, 100, 1, 1, {2, 2, 0, 0}},
    {"target_one_wide", "contain", 100, 100, 1, 100, {2, 2, 0, 49}},
    {"cover_tiny_target", "cover", 100, 100, 1, 1, {2, 2, 0, 0}},
    {"tiny_scaled_side_raised", "contain", 1000, 10, 100, 100, {100, 2, 0, 49}},
    // Saturation: 2 * INT32_MAX clamps to INT32_MAX before it is made even.
    {"cover_saturates", "cover", 1, 2, kMax, 1, {kMax - 1, kMax - 1, 0, -1073741822}},
};

class FitRectTable : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitRectTable, PlacesTheSource) {
  const auto& c = GetParam();
  FitRect got = compute_fit_rect(c.mode, c.sw, c.sh, c.tw, c.th);
  EXPECT_EQ(got, c.want) << "got (" << got.width << ", " << got.height << ", " << got.x << ", "
                         << got.y << ")";
}

INSTANTIATE_TEST_SUITE_P(Cases, FitRectTable, ::testing::ValuesIn(kCases), [](const auto& info) {
  return std::string(info.param.name);
});

TEST(FitRect, ContainNeverExceedsTargetsOfThreeOrMore) {
  for (std::int32_t tw : {3, 4, 5, 641, 1279, 1920}) {
    for (std::int32_t th : {3, 7, 361, 1080}) {
      for (std::int32_t sw : {1, 3, 333, 1366, 4096}) {
        for (std::int32_t sh : {1, 2, 767, 2160}) {
          FitRect r = compute_fit_rect("contain", sw, sh, tw, th);
          EXPECT_LE(r.width, tw) << sw << "x" << sh << " in " << tw << "x" << th;
          EXPECT_LE(r.height, th) << sw << "x" << sh << " in " << tw << "x" << th;
          EXPECT_GE(r.x, 0);
          EXPECT_GE(r.y, 0);
        }
      }
    }
  }
}

TEST(FitRect, RoundsHalvesAwayFromZeroAndSaturates) {
  EXPECT_EQ(round_to_i32(2.5), 3);
  EXPECT_EQ(round_to_i32(-2.5), -3);
  EXPECT_EQ(round_to_i32(1e12), kMax);
  EXPECT_EQ(round_to_i32(-1e12), std::numeric_limits<std::int32_t>::min());
}

}  // namespace
}  // namespace velmora::base
