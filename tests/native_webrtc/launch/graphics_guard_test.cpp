#include <gtest/gtest.h>

#include "fakes/fake_host_query.h"
#include "gst_runtime/test_support.h"
#include "native_webrtc/launch/graphics_guard.h"

namespace velmora::native_webrtc {
namespace {

using namespace gst::testing;

namespace fs = std::filesystem;

TEST(GraphicsVerdict, FromHostFacts) {
  auto facts = [](const char* gpu) {
    return json::Value{{"gpu_info", json::Value::parse(gpu)}};
  };
  EXPECT_EQ(assess_graphics_risk(facts(R"j({"AdapterCompatibility":"Intel Corporation"})j"), false),
            "intel_gpu=true virtual_display_driver=false high_risk_amd_driver=false");
  EXPECT_EQ(assess_graphics_risk(facts(R"j({"Name":"AMD Radeon"})j"), false),
            "intel_gpu=false virtual_display_driver=false high_risk_amd_driver=true");
  EXPECT_EQ(assess_graphics_risk(facts(R"j({"Name":"AMD Radeon"})j"), true), std::nullopt);
  EXPECT_EQ(assess_graphics_risk(facts("null"), false), std::nullopt);
}

TEST(GraphicsVerdict, AmdSwitchWords) {
  ScopedEnv env;
  for (auto [value, on] : std::vector<std::pair<const char*, bool>>{{"1", true},
                                                                    {"on", true},
                                                                    {"true", true},
                                                                    {"TRUE", false},
                                                                    {" 1", false},
                                                                    {"yes", false}}) {
    env.set("QZC_AMD_GUARD_DISABLE", value);
    EXPECT_EQ(amd_guard_disabled(), on) << value;
  }
}

class GuardFiles : public ::testing::Test {
protected:
  fs::path dir() const { return tmp_.path(); }

  void touch(const std::string& name, const std::string& content = "") {
    write_text(dir() / name, content);
  }

  bool exists(const std::string& name) const { return fs::exists(dir() / name); }

  TempDir tmp_;
};

TEST_F(GuardFiles, HighRiskSetsPluginsAside) {
  auto logs = capture_logs();
  touch("libgstd3d11.so", "new");
  touch("libgstd3d11.so.bak", "old");
  touch("libgstnvcodec.so.bak", "aside");  // only the copy exists: left alone
  touch("libgstx264.so");
  const std::string verdict =
      "intel_gpu=true virtual_display_driver=false high_risk_amd_driver=false";
  apply_graphics_guard_verdict(dir(), verdict);
  EXPECT_FALSE(exists("libgstd3d11.so"));
  EXPECT_EQ(read_text(dir() / "libgstd3d11.so.bak"), "new");
  EXPECT_TRUE(exists("libgstnvcodec.so.bak"));
  EXPECT_FALSE(exists("libgstnvcodec.so"));
  EXPECT_TRUE(exists("libgstx264.so"));
  EXPECT_EQ(logs->texts_containing("正在隔离"),
            std::vector<std::string>{"检测到高风险图形环境（" + verdict +
                                     "），正在隔离 libgstd3d11.so，防止 GPU 驱动初始化崩溃..."});
  // Applying the same verdict again finds nothing left to do.
  apply_graphics_guard_verdict(dir(), verdict);
  EXPECT_EQ(logs->texts_containing("正在隔离").size(), 1u);
}

TEST_F(GuardFiles, SafeHostPutsPluginsBack) {
  auto logs = capture_logs();
  touch("libgstnvcodec.so.bak");
  touch("libgstamfcodec.so", "live");
  touch("libgstamfcodec.so.bak", "aside");
  apply_graphics_guard_verdict(dir(), std::nullopt);
  EXPECT_TRUE(exists("libgstnvcodec.so"));
  EXPECT_FALSE(exists("libgstnvcodec.so.bak"));
  EXPECT_EQ(read_text(dir() / "libgstamfcodec.so"), "live");
  EXPECT_TRUE(exists("libgstamfcodec.so.bak"));
  EXPECT_EQ(logs->texts_containing("环境安全"),
            std::vector<std::string>{"环境安全，恢复 libgstnvcodec.so..."});
}

TEST_F(GuardFiles, VerdictIsComputedOncePerProcess) {
  std::string out = run_isolated([&] {
    velmora::testing::install_fake_host(R"j({"Name":"AMD Radeon"})j");
    ::setenv("QZC_AMD_GUARD_DISABLE", "1", 1);
    forget_graphics_verdict_for_testing();
    auto logs = capture_logs();
    auto first = high_risk_graphics_reason();
    velmora::testing::install_fake_host(R"j({"AdapterCompatibility":"Intel Corporation"})j");
    auto second = high_risk_graphics_reason();
    return std::string(first ? *first : "none") + "|" + (second ? *second : "none") + "|" +
           std::to_string(logs->texts_containing("QZC_AMD_GUARD_DISABLE 已启用").size());
  });
  EXPECT_EQ(out, "none|none|1");
}

}  // namespace
}  // namespace velmora::native_webrtc
