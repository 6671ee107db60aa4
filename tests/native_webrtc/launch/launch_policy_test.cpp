#include <gtest/gtest.h>

#include "native_webrtc/launch/launch_policy.h"

namespace velmora::native_webrtc {
namespace {

using namespace std::chrono_literals;

json::Value host(const char* gpu) {
  return {{"arch", "x86_64"},
          {"computer_name", "pc"},
          {"gpu_info", json::Value::parse(gpu)},
          {"os_info", nullptr}};
}

records::NativeWebRTCConfig request(std::optional<std::string> source,
                                    std::optional<std::string> encoder) {
  records::NativeWebRTCConfig c;
  c.source_id = std::move(source);
  c.preferred_encoder = std::move(encoder);
  c.audio_enabled = true;
  return c;
}

TEST(LaunchRecommendation, DecisionRows) {
  const char* intel = R"j({"AdapterCompatibility":"Intel Corporation"})j";
  const char* vdd = R"j({"Name":"Oray Virtual Display"})j";
  const char* amd = R"j({"Name":"AMD Radeon"})j";

  struct Case {
    std::optional<std::string> source;
    std::optional<std::string> encoder;
    const char* gpu;
    std::string strategy, kind, risk, reason_start;
    bool audio_off;
  };

  const Case cases[] = {
      {"window-42", "x264enc", intel, "windows_wgc_compatible", "window", "medium", "窗口采集",
       false},
      {"window", std::nullopt, "null", "windows_d3d11_default", "display", "low", "当前机器",
       false},
      {"Window-1", std::nullopt, "null", "windows_d3d11_default", "display", "low", "当前机器",
       false},
      {std::nullopt, "x264enc", "null", "windows_gdi_compatible", "display", "high", "用户已选择",
       true},
      {"monitor-0", "auto", intel, "windows_gdi_compatible", "display", "high", "检测到 Intel",
       true},
      {"monitor-0", "auto", vdd, "windows_gdi_compatible", "display", "high", "检测到虚拟显示",
       true},
      {"monitor-0", "auto",
       R"j([{"Name":"Oray Virtual Display"},{"AdapterCompatibility":"Intel"}])j",
       "windows_gdi_compatible", "display", "high", "检测到 Intel", true},
      {"monitor-0", "auto", amd, "windows_d3d11_default", "display", "low", "当前机器", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.value_or("<none>") + " " + c.gpu);
    auto rec =
        compute_launch_recommendation("1.5.663", request(c.source, c.encoder), false, host(c.gpu));
    EXPECT_EQ(rec.strategy_id, c.strategy);
    EXPECT_EQ(rec.source_kind, c.kind);
    EXPECT_EQ(rec.risk_level, c.risk);
    EXPECT_EQ(rec.reason.rfind(c.reason_start, 0), 0u) << rec.reason;
    EXPECT_EQ(rec.audio_enabled_override == false, c.audio_off);
  }
}

TEST(LaunchRecommendation, SignatureAndJsonForm) {
  auto at = std::chrono::system_clock::time_point(1700000000s + 120ms);
  auto a = compute_launch_recommendation("1.5.663", request("monitor-0", "auto"), true,
                                         host("null"), at);
  auto b =
      compute_launch_recommendation("1.5.663", request("monitor-0", "auto"), false, host("null"));
  EXPECT_EQ(
      a.environment_signature,
      R"j({"app_version":"1.5.663","arch":"x86_64","audio_enabled":true,"compat_policy_version":5,"gpu_info":null,"os_info":null,"source_kind":"display"})j");
  EXPECT_EQ(a.environment_signature, b.environment_signature);
  EXPECT_EQ(a.detected_at, "2023-11-14T22:13:20.120+00:00");
  auto v = serialize_launch_recommendation(a);
  EXPECT_TRUE(v["capture_api"].is_null());
  EXPECT_TRUE(v["preferred_encoder_override"].is_null());
  EXPECT_TRUE(v["audio_enabled_override"].is_null());
  EXPECT_EQ(v["is_cached"], true);
  EXPECT_EQ(v.size(), 11u);
}

TEST(LaunchRecommendation, TimeStampDigits) {
  using std::chrono::system_clock;
  EXPECT_EQ(format_utc_rfc3339(system_clock::time_point(0s)), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(format_utc_rfc3339(system_clock::time_point(1500us)),
            "1970-01-01T00:00:00.001500+00:00");
  EXPECT_EQ(format_utc_rfc3339(system_clock::time_point(std::chrono::nanoseconds(7))),
            "1970-01-01T00:00:00.000000007+00:00");
}

TEST(BootPolicy, Rows) {
  auto intel = resolve_boot_policy("1.5.663", host(R"j({"Name":"Intel UHD"})j"));
  EXPECT_FALSE(intel.native_allowed);
  EXPECT_EQ(intel.preferred_protocol, "webview_webrtc");
  EXPECT_EQ(intel.strategy_id, "windows_gdi_compatible");
  EXPECT_EQ(intel.risk_level, "high");
  auto plain = resolve_boot_policy("1.5.663", host("null"));
  EXPECT_TRUE(plain.native_allowed);
  EXPECT_EQ(plain.preferred_protocol, "native_webrtc");
  EXPECT_EQ(plain.strategy_id, "windows_d3d11_default");
  EXPECT_EQ(plain.risk_level, "low");
  EXPECT_EQ(plain.reason, "当前机器未命中高风险图形环境，优先使用默认高性能采集路径");
}

}  // namespace
}  // namespace velmora::native_webrtc
