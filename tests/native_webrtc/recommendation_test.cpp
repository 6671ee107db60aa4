// The cache file's reuse rules, the resolution around a probe, and the diagnostics summary.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gst_runtime/test_support.h"
#include "native_webrtc/host_environment.h"
#include "native_webrtc/launch/launch_policy.h"
#include "native_webrtc/recommendation.h"
#include "records/app_paths.h"

namespace velmora::native_webrtc {
namespace {

namespace fs = std::filesystem;
using gst::testing::read_text;
using gst::testing::TempDir;
using gst::testing::write_text;
using records::NativeWebRTCCompatibilityCache;
using records::NativeWebRTCLaunchRecommendation;

NativeWebRTCLaunchRecommendation reusable() {
  NativeWebRTCLaunchRecommendation r;
  r.strategy_id = "windows_d3d11_default";
  r.source_kind = "display";
  r.capture_backend = "d3d11";
  r.reason = "kept";
  r.risk_level = "low";
  r.detected_at = "2026-01-01T00:00:00+00:00";
  r.environment_signature = "sig";
  return r;
}

class CacheTest : public ::testing::Test {
protected:
  LogDirFn log_dir() {
    return [dir = tmp_.path() / "logs"]() -> std::expected<fs::path, std::string> {
      return dir;
    };
  }

  fs::path file() const { return tmp_.path() / "logs" / kLaunchRecommendationCacheFile; }

  TempDir tmp_;
};

TEST_F(CacheTest, RefusesEntriesThatPinADegradedPath) {
  struct Case {
    const char* name;
    void (*change)(NativeWebRTCLaunchRecommendation&);
    bool kept;
  };

  const std::vector<Case> cases = {
      {"reusable", [](NativeWebRTCLaunchRecommendation&) {}, true},
      {"x264 safe", [](auto& r) { r.strategy_id = "windows_wgc_x264_safe"; }, false},
      {"gdi fallback", [](auto& r) { r.strategy_id = "windows_gdi_fallback"; }, false},
      {"fallback inside", [](auto& r) { r.strategy_id = "my_fallbacks"; }, false},
      {"no source kind", [](auto& r) { r.source_kind.clear(); }, false},
      {"no backend", [](auto& r) { r.capture_backend.reset(); }, false},
      {"encoder override", [](auto& r) { r.preferred_encoder_override = "x264enc"; }, false},
      {"audio override off", [](auto& r) { r.audio_enabled_override = false; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NativeWebRTCCompatibilityCache cache{.signature = "other", .recommendation = reusable()};
    c.change(cache.recommendation);
    ASSERT_TRUE(save_launch_recommendation_cache(log_dir(), cache));
    auto loaded = load_cached_launch_recommendation(log_dir());
    ASSERT_EQ(loaded.has_value(), c.kept);
    if (c.kept) {
      // The signature is the caller's to compare.
      EXPECT_EQ(loaded->signature, "other");
      EXPECT_EQ(loaded->recommendation.reason, "kept");
    }
  }
  for (const char* text : {"{}", "{\"signature\": \"s\", \"recommendation\": {", "not json"}) {
    SCOPED_TRACE(text);
    write_text(file(), text);
    EXPECT_FALSE(load_cached_launch_recommendation(log_dir()));
  }
}

TEST_F(CacheTest, ClearAnswersWhetherAFileWasThere) {
  EXPECT_EQ(clear_launch_recommendation_cache(log_dir()), false);
  write_text(file(), "{}");
  EXPECT_EQ(clear_launch_recommendation_cache(log_dir()), true);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(clear_launch_recommendation_cache(log_dir()), false);

  LogDirFn none = []() -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("no home"));
  };
  EXPECT_EQ(clear_launch_recommendation_cache(none).error(), "Failed to get log dir: no home");
  write_text(tmp_.path() / "plain", "x");
  LogDirFn blocked = [p = tmp_.path() / "plain" /
                          "logs"]() -> std::expected<fs::path, std::string> {
    return p;
  };
  EXPECT_TRUE(clear_launch_recommendation_cache(blocked).error().starts_with(
      "Failed to create log dir " + (tmp_.path() / "plain" / "logs").string() + ": "));
}

TEST_F(CacheTest, ResolutionProbesOnceAndThenReusesTheEntry) {
  int probes = 0;
  std::string probe_reason_suffix = "；子进程兼容性探测通过";
  std::string probe_strategy;
  RecommendationDeps deps{.log_dir = log_dir(),
                          .host_environment =
                              [] {
                                return json::Value{{"arch", "x86_64"}, {"gpu_info", nullptr}};
                              },
                          .probe = [&](const NativeWebRTCLaunchRecommendation& rec)
                              -> std::expected<NativeWebRTCLaunchRecommendation, std::string> {
                            ++probes;
                            auto out = rec;
                            out.reason += probe_reason_suffix;
                            if (!probe_strategy.empty()) {
                              out.strategy_id = probe_strategy;
                            }
                            return out;
                          }};
  records::NativeWebRTCConfig config;
  config.device_id = "tv";
  config.source_id = "monitor-0";

  // A fallback outcome is answered but not kept: the next call probes again.
  probe_strategy = "windows_gdi_fallback";
  auto first = resolve_native_webrtc_launch_recommendation(deps, config);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->strategy_id, "windows_gdi_fallback");
  EXPECT_FALSE(fs::exists(file()));

  // A failed probe's note keeps the outcome out of the file too.
  probe_strategy.clear();
  probe_reason_suffix = "；子进程 probe 未通过，保留当前推荐路径，避免错误固化激进 fallback";
  ASSERT_TRUE(resolve_native_webrtc_launch_recommendation(deps, config));
  EXPECT_FALSE(fs::exists(file()));

  probe_reason_suffix = "；子进程兼容性探测通过";
  auto probed = resolve_native_webrtc_launch_recommendation(deps, config);
  ASSERT_TRUE(probed);
  EXPECT_FALSE(probed->is_cached);
  ASSERT_TRUE(fs::exists(file()));
  EXPECT_EQ(probes, 3);

  auto cached = resolve_native_webrtc_launch_recommendation(deps, config);
  ASSERT_TRUE(cached);
  EXPECT_EQ(probes, 3);
  EXPECT_TRUE(cached->is_cached);
  EXPECT_EQ(cached->reason, probed->reason);
  EXPECT_EQ(cached->detected_at, probed->detected_at);

  // Another audio setting is another situation.
  config.audio_enabled = true;
  ASSERT_TRUE(resolve_native_webrtc_launch_recommendation(deps, config));
  EXPECT_EQ(probes, 4);

  deps.probe = [](const NativeWebRTCLaunchRecommendation&)
      -> std::expected<NativeWebRTCLaunchRecommendation, std::string> {
    return std::unexpected(std::string("Failed to run probe process: gone"));
  };
  config.audio_enabled = false;
  write_text(file(), "{}");
  EXPECT_EQ(resolve_native_webrtc_launch_recommendation(deps, config).error(),
            "Failed to run probe process: gone");
}

json::Value report_with(json::Value gpu_info, json::Value effective) {
  return {{"app_version", "1.5.663"},
          {"generated_at", "2026-12-16T05:00:00+00:00"},
          {"gstreamer",
           {{"detection", "filesystem"},
            {"features", {{"webrtcbin", true}, {"x264enc", true}, {"nvh264enc", "yes"}}},
            {"runtime", {{"mode", "system"}}}}},
          {"host_fingerprint", {{"gpu_info", gpu_info}}},
          {"monitor_inventory", {{"count", 2}}},
          {"native_webrtc", {{"effective_recommendation", effective}}},
          {"network", {{"local_ip", "192.168.1.20"}}},
          {"risk_flags", {{"has_intel_gpu", true}}},
          {"runtime_debug", {{"enabled", true}, {"native_webrtc_sender_verbose_logs", false}}}};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
    lines.push_back(text.substr(start, at - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

TEST(HardwareReport, WritesElevenLinesWithTheirFallbacks) {
  const json::Value effective = {{"strategy_id", "windows_d3d11_default"},
                                 {"capture_backend", "d3d11"},
                                 {"capture_api", nullptr},
                                 {"preferred_encoder_override", nullptr},
                                 {"audio_enabled_override", false},
                                 {"risk_level", "low"},
                                 {"is_cached", true},
                                 {"reason", "ok"}};
  const json::Value one_gpu = {{"Name", "Intel(R) UHD Graphics"}};
  auto lines = lines_of(build_hardware_report(report_with(one_gpu, effective)));
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "[Velmora投屏][硬件检测]");
  EXPECT_EQ(lines[1], "生成时间: 2026-12-16T05:00:00+00:00");
  EXPECT_EQ(lines[2], "应用版本: 1.5.663");
  EXPECT_EQ(lines[3], "运行时调试: enabled=true sender_verbose=false");
  EXPECT_EQ(lines[4], "本机IP: 192.168.1.20");
  EXPECT_EQ(lines[5], "显卡: Intel(R) UHD Graphics");
  EXPECT_EQ(lines[6], "显示器数量: 2");
  EXPECT_EQ(lines[7], "兼容策略: strategy=windows_d3d11_default backend=d3d11 capture_api=auto "
                      "encoder_override=none audio_override=off risk=low cached=true");
  EXPECT_EQ(lines[8], "兼容原因: ok");
  EXPECT_EQ(lines[9], "风险画像: intel_gpu=true virtual_display_driver=false");
  EXPECT_EQ(lines[10], "GStreamer: bundled_mode=system gdiscreencapsrc=false "
                       "d3d11screencapturesrc=false webrtcbin=true x264enc=true mfh264enc=false "
                       "qsvh264enc=false amfh264enc=false nvh264enc=false wasapisrc=false");

  struct GpuCase {
    const char* name;
    json::Value gpu_info;
    const char* line;
  };

  const std::vector<GpuCase> gpus = {
      {"two adapters",
       json::Value::array({{{"Name", "NVIDIA GeForce RTX 3060"}}, {{"Name", "Intel(R) UHD"}}}),
       "显卡: NVIDIA GeForce RTX 3060 / Intel(R) UHD"},
      {"null", nullptr, "显卡: 未知显卡"},
      {"no names", json::Value::array({{{"Name", 7}}, "text"}), "显卡: 未知显卡"},
  };
  for (const auto& g : gpus) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(lines_of(build_hardware_report(report_with(g.gpu_info, effective)))[5], g.line);
  }

  auto empty = lines_of(build_hardware_report(json::Value::object()));
  ASSERT_EQ(empty.size(), 11u);
  EXPECT_EQ(empty[1], "生成时间: -");
  EXPECT_EQ(empty[4], "本机IP: 未知");
  EXPECT_EQ(empty[6], "显示器数量: 0");
  EXPECT_EQ(empty[7], "兼容策略: strategy=default backend=default capture_api=auto "
                      "encoder_override=none audio_override=none risk=unknown cached=false");
  EXPECT_EQ(empty[8], "兼容原因: -");
  EXPECT_TRUE(empty[10].starts_with("GStreamer: bundled_mode=unknown gdiscreencapsrc=false"));
}

}  // namespace
}  // namespace velmora::native_webrtc
