#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "failure_text.h"
#include "records/records/native_webrtc_probe.h"

namespace velmora::records {
namespace {

TEST(NativeWebRTCProbeResultTest, WritesPrettyAndReadsBack) {
  NativeWebRTCProbeResult result;
  result.strategy_id = "windows_probe_default";
  result.success = true;
  result.capture_backend = "d3d11";
  result.preferred_encoder = "x264enc";
  result.generated_at = "2025-01-31T09:15:02.250+08:00";
  std::string text = write_probe_result_pretty(result);
  EXPECT_EQ(text, R"({
  "strategy_id": "windows_probe_default",
  "success": true,
  "error": null,
  "capture_backend": "d3d11",
  "capture_api": null,
  "preferred_encoder": "x264enc",
  "generated_at": "2025-01-31T09:15:02.250+08:00"
})");
  auto back = read_probe_result(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back->success);
  EXPECT_FALSE(back->error);
  EXPECT_FALSE(back->capture_api);
  EXPECT_EQ(back->capture_backend, "d3d11");
}

TEST(NativeWebRTCProbeResultTest, ReadsShapesAndReportsFailures) {
  auto array = read_probe_result(R"(["s",false,"boom",null,null,null,"t"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->error, "boom");
  auto extra =
      read_probe_result(R"({"strategy_id":"s","success":true,"x":[1],"generated_at":"t"})");
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_FALSE(extra->capture_backend);

  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"strategy_id":"s","success":true})", "missing field `generated_at`"},
      {R"({"generated_at":"t"})", "missing field `strategy_id`"},
      {R"({"strategy_id":null})", "invalid type: null, expected a string"},
      {R"({"success":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"success":true,"success":false})", "duplicate field `success`"},
      {R"(["s",true])",
       "invalid length 2, expected struct NativeWebRTCProbeResult with 7 elements"},
      {R"(["s",true,null,null,null,null,"t",1])", "trailing characters"},
      {"null", "invalid type: null, expected struct NativeWebRTCProbeResult"},
      {R"({"strategy_id":nul})", "expected ident"},
  };
  for (auto [text, failure] : cases) {
    auto r = read_probe_result(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(strip_position(r.error()), failure) << text;
  }
}

}  // namespace
}  // namespace velmora::records
