// The cut-out list reader behind `update_receiver_video_surface` and `update_cast_video_surface`:
// the object form and both array forms are read alike, other array lengths keep their texts.
#include <array>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands/arg_reading.h"

namespace velmora::commands {
namespace {

using Fields = std::array<std::int32_t, 5>;  // x, y, width, height, radius

std::vector<Fields> fields_of(const std::vector<records::VideoSurfaceCutout>& cutouts) {
  std::vector<Fields> out;
  for (const auto& c : cutouts) {
    out.push_back({c.x, c.y, c.width, c.height, c.radius});
  }
  return out;
}

TEST(ReadCutouts, AcceptsTheObjectAndBothArrayForms) {
  struct Case {
    std::string_view cutouts;
    std::vector<Fields> read;
  };

  const Case cases[] = {
      {"[]", {}},
      {"[[0, 0, 10, 10]]", {{0, 0, 10, 10, 0}}},
      {"[[-4, 10, 120, 40, 8]]", {{-4, 10, 120, 40, 8}}},
      {R"([{"x":1,"y":2,"width":3,"height":4}])", {{1, 2, 3, 4, 0}}},
      {R"([[1,2,3,4],{"x":5,"y":6,"width":7,"height":8,"radius":9},[-2147483648,0,1,1,2147483647]])",
       {{1, 2, 3, 4, 0}, {5, 6, 7, 8, 9}, {-2147483648, 0, 1, 1, 2147483647}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cutouts);
    auto payload = json::Value::parse(R"({"cutouts":)" + std::string(c.cutouts) + "}");
    auto read = read_cutouts("update_receiver_video_surface", "cutouts", payload);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(fields_of(*read), c.read);
  }
}

TEST(ReadCutouts, RefusesOtherShapesWithTheirTexts) {
  struct Case {
    std::string_view cutouts;
    std::string_view failure;
  };

  const Case cases[] = {
      {"null", "invalid type: null, expected a sequence"},
      {"[[]]", "invalid length 0, expected struct VideoSurfaceCutout with 5 elements"},
      {"[[0, 0, 10]]", "invalid length 3, expected struct VideoSurfaceCutout with 5 elements"},
      {"[[0, 0, 10, 10, 4, 1]]", "invalid length 6, expected fewer elements in array"},
      {"[[0, 0, 10, 10], [0, 0, 10]]",
       "invalid length 3, expected struct VideoSurfaceCutout with 5 elements"},
      {"[[0, 0, 10, 10, null]]", "invalid type: null, expected i32"},
      {"[[0, 0, 10.5, 10]]", "invalid type: floating point `10.5`, expected i32"},
      {"[[0, 2147483648, 1, 1]]", "invalid value: integer `2147483648`, expected i32"},
      {R"([{"x":0,"width":1,"height":1}])", "missing field `y`"},
      {"[7]", "invalid type: integer `7`, expected struct VideoSurfaceCutout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cutouts);
    auto payload = json::Value::parse(R"({"cutouts":)" + std::string(c.cutouts) + "}");
    auto read = read_cutouts("update_cast_video_surface", "cutouts", payload);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "invalid args `cutouts` for command `update_cast_video_surface`: " +
                                std::string(c.failure));
  }
}

}  // namespace
}  // namespace velmora::commands
