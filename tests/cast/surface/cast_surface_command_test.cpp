// update_cast_video_surface's arguments through the harness: what is refused names its key,
// what is accepted is answered with null at once, also without a receiver window to place into.
#include <string>

#include <gtest/gtest.h>

#include "records/json/value.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::cast {
namespace {

using native_webrtc::testing::HookHarness;

TEST(CastSurfaceCommandTest, ArgumentsAreReadAsTheTableSaysAndTheAnswerIsNull) {
  HookHarness h({"--test-hooks"});
  const std::string base = R"("y":0,"width":400,"height":300,"visible":true)";

  struct Row {
    const char* name;
    std::string args;
    const char* refused_key;  // null: accepted
  };

  const Row rows[] = {
      {"radius absent", R"({"x":0,)" + base + R"(,"cutouts":[]})", nullptr},
      {"radius null", R"({"x":0,)" + base + R"(,"cutouts":[],"radius":null})", nullptr},
      {"hidden with cut-outs",
       R"({"x":0,"y":0,"width":0,"height":0,"visible":false,"radius":8,)"
       R"("cutouts":[{"x":1,"y":2,"width":3,"height":4,"radius":-1}]})",
       nullptr},
      {"cutouts absent", R"({"x":0,)" + base + "}", "cutouts"},
      {"fractional x", R"({"x":10.5,)" + base + R"(,"cutouts":[]})", "x"},
      {"visible absent", R"({"x":0,"y":0,"width":400,"height":300,"cutouts":[]})", "visible"},
      {"fractional radius", R"({"x":0,)" + base + R"(,"cutouts":[],"radius":1.5})", "radius"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto answer = h.call("update_cast_video_surface", json::parse(row.args).value());
    if (row.refused_key == nullptr) {
      EXPECT_EQ(answer["ok"], true) << answer.dump();
      EXPECT_TRUE(answer["result"].is_null()) << answer.dump();
    } else {
      ASSERT_EQ(answer["ok"], false) << answer.dump();
      const std::string error = answer["error"].get<std::string>();
      EXPECT_NE(error.find(row.refused_key), std::string::npos) << error;
      EXPECT_NE(error.find("update_cast_video_surface"), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace velmora::cast
