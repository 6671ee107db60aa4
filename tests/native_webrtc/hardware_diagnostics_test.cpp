// The diagnostics and cache commands through the harness. The harness runs in a network
// namespace of this test's own with only its loopback device, so no address or MAC is found.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "records/json/value.h"
#include "support/netns.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

namespace fs = std::filesystem;
using testing::HookHarness;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The log folder the harness writes into, found by the report it left there.
fs::path find_log_dir(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() == "feedback_hardware_diagnostics_latest.json") {
      return entry.path().parent_path();
    }
  }
  return {};
}

TEST(HardwareDiagnostics, ReportsAHostWithoutNetworkAndTheCachedRecommendation) {
  auto netns = velmora::testing::Netns::create(velmora::testing::unique_netns_name("vdiag-"));
  if (!netns) {
    if (netns.error().not_permitted) {
      GTEST_SKIP() << "network namespaces cannot be made here: " << netns.error().text;
    }
    FAIL() << netns.error().text;
  }
  ASSERT_TRUE(velmora::testing::run_ip({"-n", netns->name(), "link", "set", "lo", "up"}));
  std::unique_ptr<HookHarness> harness;
  ASSERT_TRUE(netns->run_inside([&] { harness = std::make_unique<HookHarness>(); }));
  auto& h = *harness;

  auto cleared = h.call("clear_native_webrtc_launch_recommendation_cache");
  ASSERT_EQ(cleared["ok"], true) << cleared.dump();
  EXPECT_EQ(cleared["result"], false);

  auto first = h.call("collect_feedback_hardware_diagnostics");
  ASSERT_EQ(first["ok"], true) << first.dump();
  const json::Value& result = first["result"];
  const json::Value& report = result["report"];
  EXPECT_EQ(report["generated_at"], result["generated_at"]);
  EXPECT_EQ(report["network"]["local_ip"], "未知");
  EXPECT_EQ(report["network"]["fallback_mac"], "未知");
  EXPECT_EQ(report["native_webrtc"]["probe_config"]["device_id"], "feedback_hardware_diagnostics");
  EXPECT_EQ(report["native_webrtc"]["effective_recommendation"]["is_cached"], false);
  const std::string text = result["report_text"].get<std::string>();
  EXPECT_NE(text.find("\n本机IP: 未知\n"), std::string::npos) << text;
  EXPECT_TRUE(text.find("cached=false\n") != std::string::npos) << text;

  const fs::path logs = find_log_dir(h.dir());
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(read_file(logs / "feedback_hardware_diagnostics_latest.json"),
            json::write_pretty(report));
  EXPECT_EQ(read_file(logs / "feedback_hardware_diagnostics_latest.txt"), text);

  // An entry made for this very situation is the one that would apply.
  const json::Value& fresh = report["native_webrtc"]["fresh_recommendation"];
  json::Value planted = fresh;
  planted["strategy_id"] = "windows_wgc_compatible";
  planted["capture_backend"] = "d3d11";
  planted["capture_api"] = "wgc";
  planted["reason"] = "probed before";
  planted["is_cached"] = false;
  {
    std::ofstream out(logs / "native_webrtc_launch_recommendation.json");
    out << json::write_pretty(
        {{"signature", fresh["environment_signature"]}, {"recommendation", planted}});
  }
  auto second = h.call("collect_feedback_hardware_diagnostics");
  ASSERT_EQ(second["ok"], true) << second.dump();
  const json::Value& effective =
      second["result"]["report"]["native_webrtc"]["effective_recommendation"];
  EXPECT_EQ(effective["strategy_id"], "windows_wgc_compatible");
  EXPECT_EQ(effective["is_cached"], true);
  EXPECT_EQ(second["result"]["report"]["native_webrtc"]["fresh_recommendation"]["is_cached"],
            false);
  const std::string second_text = second["result"]["report_text"].get<std::string>();
  EXPECT_NE(second_text.find("兼容策略: strategy=windows_wgc_compatible backend=d3d11 "
                             "capture_api=wgc encoder_override=none"),
            std::string::npos)
      << second_text;
  EXPECT_NE(second_text.find(" cached=true\n兼容原因: probed before\n"), std::string::npos)
      << second_text;

  // Clearing takes any file, a useless one too.
  {
    std::ofstream out(logs / "native_webrtc_launch_recommendation.json");
    out << "{}";
  }
  auto removed = h.call("clear_native_webrtc_launch_recommendation_cache");
  ASSERT_EQ(removed["ok"], true) << removed.dump();
  EXPECT_EQ(removed["result"], true);
  EXPECT_FALSE(fs::exists(logs / "native_webrtc_launch_recommendation.json"));
  harness.reset();
}

}  // namespace
}  // namespace velmora::native_webrtc
