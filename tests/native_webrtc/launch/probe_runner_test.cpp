#include <gtest/gtest.h>

#include "gst_runtime/test_support.h"
#include "native_webrtc/launch/probe_runner.h"

namespace velmora::native_webrtc {
namespace {

using namespace gst::testing;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

records::NativeWebRTCLaunchRecommendation display_default() {
  records::NativeWebRTCLaunchRecommendation r;
  r.strategy_id = "windows_d3d11_default";
  r.source_kind = "display";
  r.capture_backend = "d3d11";
  r.reason = "base";
  r.risk_level = "low";
  r.detected_at = "t";
  r.environment_signature = "{}";
  return r;
}

// A scripted probe child: `body` runs with the probe variables; every call is logged.
class ProbeRunnerTest : public ::testing::Test {
protected:
  ProbeRunnerOptions child(const std::string& body) {
    fs::path script = tmp_.path() / "probe.sh";
    write_text(script,
               "#!/bin/sh\n"
               "echo \"$QZ_NATIVE_WEBRTC_PROBE_MODE|$QZ_NATIVE_WEBRTC_PROBE_STRATEGY|"
               "${QZ_NATIVE_WEBRTC_PROBE_CAPTURE_BACKEND-unset}|${QZ_NATIVE_WEBRTC_PROBE_CAPTURE_"
               "API-unset}|"
               "${QZ_NATIVE_WEBRTC_PROBE_ENCODER-unset}\" >> " +
                   calls_path().string() + "\n" + "echo \"$QZ_NATIVE_WEBRTC_PROBE_RESULT\" >> " +
                   (tmp_.path() / "paths").string() + "\nR=\"$QZ_NATIVE_WEBRTC_PROBE_RESULT\"\n" +
                   body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    ProbeRunnerOptions options;
    options.executable = script;
    options.child_timeout = 5s;
    return options;
  }

  fs::path calls_path() const { return tmp_.path() / "calls"; }

  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::istringstream in(read_text(calls_path()));
    for (std::string line; std::getline(in, line);) {
      out.push_back(line);
    }
    return out;
  }

  TempDir tmp_;
};

TEST_F(ProbeRunnerTest, FirstCandidatePassesWithItsOwnResult) {
  auto answer = run_compatibility_probe(
      display_default(),
      child("printf '{\"strategy_id\":\"windows_d3d11_default\",\"success\":true,"
            "\"capture_backend\":\"d3d11\",\"generated_at\":\"x\"}' > \"$R\"; exit 0"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->strategy_id, "windows_d3d11_default");
  EXPECT_EQ(answer->risk_level, "low");
  EXPECT_EQ(answer->reason, "base；子进程兼容性探测通过");
  EXPECT_EQ(calls(), std::vector<std::string>{"1|windows_d3d11_default|d3d11|unset|unset"});
}

TEST_F(ProbeRunnerTest, Decisions) {
  struct Case {
    const char* name;
    std::string body;
    std::string strategy;
    std::optional<std::string> backend, api, encoder;
    std::string risk;
    std::string reason_end;
    std::size_t children;
  };

  const std::string gdi_result =
      "printf '{\"strategy_id\":\"windows_gdi_fallback\",\"success\":true,\"capture_backend\":"
      "\"gdi\",\"preferred_encoder\":\"x264enc\",\"generated_at\":\"x\"}' > \"$R\"";
  std::vector<Case> cases = {
      {"fallback result",
       "case $QZ_NATIVE_WEBRTC_PROBE_STRATEGY in windows_d3d11_default) exit 2;; esac\n" +
           gdi_result + "; exit 0",
       "windows_gdi_fallback", "gdi", std::nullopt, "x264enc", "high", "；子进程兼容性探测通过", 2},
      {"fallback without result",
       "case $QZ_NATIVE_WEBRTC_PROBE_STRATEGY in windows_d3d11_default) exit 2;; esac\nexit 0",
       "windows_gdi_fallback", "gdi", std::nullopt, "x264enc", "low", "；子进程兼容性探测通过", 2},
      {"success false then wgc",
       "case $QZ_NATIVE_WEBRTC_PROBE_STRATEGY in windows_wgc_fallback) exit 0;; esac\n"
       "printf '{\"strategy_id\":\"s\",\"success\":false,\"generated_at\":\"x\"}' > \"$R\"; exit 0",
       "windows_wgc_fallback", "d3d11", "wgc", "x264enc", "low", "；子进程兼容性探测通过", 3},
      {"result without generated_at counts as none",
       "printf '{\"strategy_id\":\"other\",\"success\":true}' > \"$R\"; exit 0",
       "windows_d3d11_default", "d3d11", std::nullopt, std::nullopt, "low",
       "；子进程兼容性探测通过", 1},
      {"all fail", "exit 2", "windows_d3d11_default", "d3d11", std::nullopt, std::nullopt, "medium",
       "；子进程 probe 未通过，保留当前推荐路径，避免错误固化激进 fallback", 3},
      {"hanging children are given up", "exec sleep 30", "windows_d3d11_default", "d3d11",
       std::nullopt, std::nullopt, "medium",
       "；子进程 probe 未通过，保留当前推荐路径，避免错误固化激进 fallback", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(calls_path());
    auto options = child(c.body);
    if (std::string(c.name).find("hanging") != std::string::npos) {
      options.child_timeout = 300ms;
    }
    auto answer = run_compatibility_probe(display_default(), options);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->strategy_id, c.strategy);
    EXPECT_EQ(answer->capture_backend, c.backend);
    EXPECT_EQ(answer->capture_api, c.api);
    EXPECT_EQ(answer->preferred_encoder_override, c.encoder);
    EXPECT_EQ(answer->risk_level, c.risk);
    EXPECT_EQ(answer->reason, "base" + c.reason_end);
    EXPECT_EQ(answer->source_kind, "display");
    EXPECT_EQ(answer->environment_signature, "{}");
    EXPECT_EQ(calls().size(), c.children);
  }
}

TEST_F(ProbeRunnerTest, CandidatesForWindowAndFallbackStrategies) {
  auto window = display_default();
  window.strategy_id = "windows_wgc_compatible";
  window.source_kind = "window";
  window.capture_api = "wgc";
  run_compatibility_probe(window, child("exit 2"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"1|windows_wgc_compatible|d3d11|wgc|unset",
                                               "1|windows_wgc_fallback|d3d11|wgc|x264enc"}));
  fs::remove(calls_path());
  auto gdi = display_default();
  gdi.strategy_id = "windows_gdi_fallback";
  run_compatibility_probe(gdi, child("exit 2"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"1|windows_gdi_fallback|d3d11|unset|unset",
                                               "1|windows_wgc_fallback|d3d11|wgc|x264enc"}));
}

TEST_F(ProbeRunnerTest, ResultFileLivesInAPrivateFolder) {
  run_compatibility_probe(display_default(), child("exit 2"));
  std::istringstream in(read_text(tmp_.path() / "paths"));
  std::string first;
  std::getline(in, first);
  fs::path p(first);
  EXPECT_EQ(
      p.filename().string().rfind("qz_native_webrtc_probe_" + std::to_string(::getpid()) + "_", 0),
      0u);
  EXPECT_FALSE(fs::exists(p.parent_path())) << "the private folder is removed afterwards";
  for (std::string line; std::getline(in, line);) {
    EXPECT_EQ(line, first) << "all candidates of one run share the path";
  }
}

TEST_F(ProbeRunnerTest, UnstartableChildIsAnError) {
  ProbeRunnerOptions options;
  options.executable = tmp_.path() / "missing";
  auto answer = run_compatibility_probe(display_default(), options);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().rfind("Failed to run probe process: ", 0), 0u) << answer.error();
}

}  // namespace
}  // namespace velmora::native_webrtc
