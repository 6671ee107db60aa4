// The frame-rate caps control through the harness's hooks: the capture path by backend, the
// pre-encode filter without a config, and each failure leaving the filters as they were.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

constexpr const char* kFilters =
    "capsfilter name=capture_rate_caps caps=video/x-raw,framerate=30/1 "
    "capsfilter name=preencode_rate_caps caps=video/x-raw,framerate=30/1";

json::Value config_with(json::Value backend) {
  auto config = testing::sample_config();
  config["capture_backend"] = std::move(backend);
  return config;
}

std::string caps_of(HookHarness& h, const char* filter) {
  return h.fn_ok("read_caps_filter_state", {filter})["caps"].get<std::string>();
}

TEST(RateCaps, CapturePathByBackend) {
  struct Case {
    json::Value backend;
    const char* path;
    std::string caps;
    const char* caps_read_back;
  };

  const std::vector<Case> cases{
      {"gdi", "gdi", "video/x-raw,framerate=12/1", "video/x-raw, framerate=(fraction)12/1"},
      {"dxgi", "d3d11", "video/x-raw(memory:D3D11Memory),framerate=12/1",
       "video/x-raw(memory:D3D11Memory), framerate=(fraction)12/1"},
      {nullptr, "d3d11", "video/x-raw(memory:D3D11Memory),framerate=12/1",
       "video/x-raw(memory:D3D11Memory), framerate=(fraction)12/1"},
      {"GDI", "d3d11", "video/x-raw(memory:D3D11Memory),framerate=12/1",
       "video/x-raw(memory:D3D11Memory), framerate=(fraction)12/1"},
  };
  HookHarness h;
  h.ok("test_native_pipeline", {{"launch", kFilters}, {"state", "ready"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backend.dump());
    h.ok("test_native_state", {{"config", config_with(c.backend)}});
    auto report = h.fn_ok("set_capture_rate_caps", {12, "test_reason"});
    EXPECT_EQ(report, json::Value({{"caps", c.caps},
                                   {"capture_backend", c.path},
                                   {"reason", "test_reason"},
                                   {"target_fps", 12}}));
    EXPECT_EQ(caps_of(h, "capture_rate_caps"), c.caps_read_back);
  }
  EXPECT_EQ(caps_of(h, "preencode_rate_caps"), "video/x-raw, framerate=(fraction)30/1");
  // Frame rate 0 is passed on as it is.
  h.ok("test_native_state", {{"config", config_with("gdi")}});
  EXPECT_EQ(h.fn_ok("set_capture_rate_caps", {0, "zero"})["caps"], "video/x-raw,framerate=0/1");
  EXPECT_EQ(
      h.fn_ok("set_preencode_rate_caps", {0, "zero"}),
      json::Value({{"caps", "video/x-raw,framerate=0/1"}, {"reason", "zero"}, {"target_fps", 0}}));
}

TEST(RateCaps, FailuresLeaveTheFiltersAlone) {
  HookHarness h;
  h.ok("test_native_pipeline", {{"launch", kFilters}, {"state", "ready"}});
  // No config: only the capture step needs one.
  EXPECT_EQ(h.fn("set_capture_rate_caps", {8, "r"})["error"], "Native WebRTC config not found");
  EXPECT_EQ(caps_of(h, "capture_rate_caps"), "video/x-raw, framerate=(fraction)30/1");
  EXPECT_EQ(h.fn_ok("set_preencode_rate_caps", {8, "r"})["caps"], "video/x-raw,framerate=8/1");
  EXPECT_EQ(caps_of(h, "preencode_rate_caps"), "video/x-raw, framerate=(fraction)8/1");

  h.ok("test_native_state", {{"config", config_with("gdi")}, {"poison", {"config"}}});
  EXPECT_EQ(h.fn("set_capture_rate_caps", {8, "r"})["error"],
            "Failed to lock Native WebRTC config");
  EXPECT_EQ(caps_of(h, "capture_rate_caps"), "video/x-raw, framerate=(fraction)30/1");

  HookHarness missing;
  missing.ok("test_native_state", {{"config", config_with("gdi")}});
  missing.ok("test_native_pipeline",
             {{"launch", "capsfilter name=preencode_rate_caps"}, {"state", "ready"}});
  EXPECT_EQ(missing.fn("set_capture_rate_caps", {8, "r"})["error"],
            "capture_rate_caps element not found");
  missing.ok("test_native_pipeline",
             {{"launch", "capsfilter name=capture_rate_caps"}, {"state", "ready"}});
  EXPECT_EQ(missing.fn_ok("set_capture_rate_caps", {8, "r"})["target_fps"], 8);
  EXPECT_EQ(missing.fn("set_preencode_rate_caps", {8, "r"})["error"],
            "preencode_rate_caps element not found");
}

}  // namespace
}  // namespace velmora::native_webrtc
