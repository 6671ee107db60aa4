// The resolution through the harness starts real probe children of the harness program: the
// Direct3D 11 default captures the test display through its stand-in, so it is kept. The cache
// file is written by the test to show which stored entries are reused.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"
#include "tests/native_webrtc/layout_log.h"

namespace velmora::native_webrtc {
namespace {

namespace fs = std::filesystem;
using testing::HookHarness;

// A screen of the test display at 720p, without sound.
const json::Value& planned_session() {
  static const json::Value config = {
      {"device_id", "tv-1"}, {"source_id", "monitor-0"}, {"width", 1280},         {"height", 720},
      {"framerate", 30},     {"bitrate_kbps", 2500},     {"audio_enabled", false}};
  return config;
}

TEST(ResolveRecommendation, ProbesInChildrenAndKeepsThePassingDefault) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the capture runs on the test display";
  HookHarness h;
  auto answer =
      h.call("resolve_native_webrtc_launch_recommendation", {{"config", planned_session()}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const json::Value& rec = answer["result"];
  EXPECT_EQ(rec["strategy_id"], "windows_d3d11_default");
  EXPECT_EQ(rec["capture_backend"], "d3d11");
  EXPECT_EQ(rec["preferred_encoder_override"], nullptr);
  EXPECT_EQ(rec["is_cached"], false);
  EXPECT_TRUE(rec["reason"].get<std::string>().ends_with("；子进程兼容性探测通过")) << rec.dump();
  // The default's own pass is remembered: the next resolution answers it from the file.
  EXPECT_TRUE(fs::exists(h.dir() / "tv.zuno.velmora.cast.pc" / "logs" /
                         "native_webrtc_launch_recommendation.json"));
  auto again =
      h.call("resolve_native_webrtc_launch_recommendation", {{"config", planned_session()}});
  ASSERT_EQ(again["ok"], true) << again.dump();
  EXPECT_EQ(again["result"]["strategy_id"], "windows_d3d11_default");
  EXPECT_EQ(again["result"]["is_cached"], true);
}

fs::path cache_file(HookHarness& h) {
  return h.dir() / "tv.zuno.velmora.cast.pc" / "logs" / "native_webrtc_launch_recommendation.json";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A stored entry that passed its probe on this host, for the situation `signature` names.
json::Value stored_entry(const json::Value& signature) {
  return {{"signature", signature},
          {"recommendation",
           {{"strategy_id", "windows_wgc_compatible"},
            {"source_kind", "display"},
            {"capture_backend", "d3d11"},
            {"capture_api", "wgc"},
            {"preferred_encoder_override", nullptr},
            {"audio_enabled_override", nullptr},
            {"reason", "stored earlier；子进程兼容性探测通过"},
            {"risk_level", "medium"},
            {"is_cached", false},
            {"detected_at", "2026-12-01T08:00:00+00:00"},
            {"environment_signature", signature}}}};
}

TEST(ResolveRecommendation, TheCacheFileIsReusedOnlyForTheSameSituationAndAReusableEntry) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the probe children capture the test display";
  HookHarness h;
  auto resolve = [&] {
    return h.ok("resolve_native_webrtc_launch_recommendation", {{"config", planned_session()}});
  };

  // The boot policy neither reads nor writes the file.
  const json::Value policy = h.ok("get_native_webrtc_boot_policy");
  const bool gdi = policy["strategy_id"] == "windows_gdi_compatible";
  EXPECT_EQ(policy["native_allowed"], !gdi) << policy.dump();
  EXPECT_EQ(policy["preferred_protocol"], gdi ? "webview_webrtc" : "native_webrtc");
  EXPECT_TRUE(policy["reason"].is_string());
  EXPECT_FALSE(fs::exists(cache_file(h)));

  // The probed default tells this host's signature.
  const json::Value signature = resolve()["environment_signature"];
  ASSERT_TRUE(signature.is_string());

  json::Value entry = stored_entry(signature);
  const std::string stored = json::write_compact(entry);
  { std::ofstream(cache_file(h)) << stored; }
  const json::Value cached = resolve();
  json::Value expected = entry["recommendation"];
  expected["is_cached"] = true;
  EXPECT_EQ(cached, expected);
  EXPECT_EQ(read_text(cache_file(h)), stored);
  EXPECT_NE(testing::harness_log_text(h.dir()).find(
                "[Native WebRTC][Compatibility] using cached recommendation "
                "strategy=windows_wgc_compatible backend=d3d11 capture_api=wgc "
                "encoder_override=none risk=medium reason=stored earlier"),
            std::string::npos);

  struct Unusable {
    const char* name;
    const char* key;
    json::Value value;
  };

  const std::vector<Unusable> unusable{
      {"a pinned safe path", "strategy_id", "windows_wgc_x264_safe"},
      {"no capture backend", "capture_backend", nullptr},
      {"an encoder override", "preferred_encoder_override", "x264enc"},
      {"another situation", "signature", "policy=5|other host"},
  };
  for (const auto& u : unusable) {
    json::Value changed = stored_entry(signature);
    if (std::string(u.key) == "signature") {
      changed["signature"] = u.value;
    } else {
      changed["recommendation"][u.key] = u.value;
    }
    const std::string text = json::write_compact(changed);
    { std::ofstream(cache_file(h)) << text; }
    const json::Value answer = resolve();
    // Probed anew: the passing default, which takes the entry's place in the file.
    EXPECT_EQ(answer["is_cached"], false) << u.name;
    EXPECT_EQ(answer["strategy_id"], "windows_d3d11_default") << u.name;
    EXPECT_NE(read_text(cache_file(h)).find("windows_d3d11_default"), std::string::npos) << u.name;
  }

  EXPECT_EQ(h.ok("clear_native_webrtc_launch_recommendation_cache"), true);
  EXPECT_FALSE(fs::exists(cache_file(h)));
  EXPECT_EQ(h.ok("clear_native_webrtc_launch_recommendation_cache"), false);
  EXPECT_NE(testing::harness_log_text(h.dir()).find("[Native WebRTC][BootPolicy] native_allowed="),
            std::string::npos);
}

}  // namespace
}  // namespace velmora::native_webrtc
