// The pattern window under openbox mirrored by a native WebRTC session started with no capture
// backend chosen (the D3D11 default) to the receiving webrtcbin program in the television's
// namespace: decoded at the target size, laid out at the window's own shape, re-laid out when
// the window is resized, and failed with the capture's text when it closes. The receiver writes
// its decoded pictures to a folder, where the window's running counter is read at the window's
// shape, after a move and after the resize.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "fakes/build_dir.h"
#include "fakes/temp_folder.h"
#include "fakes/x_windows.h"
#include "integration/window_capture/frame_folder.h"
#include "integration/window_capture/road_support.h"
#include "tests/native_webrtc/fit_pad_reader.h"
#include "tests/native_webrtc/session/session_relay.h"

namespace velmora::native_webrtc {
namespace {

using namespace std::chrono_literals;

constexpr int kFrameWidth = 1280;
constexpr int kFrameHeight = 720;

// Polls until `done` holds, at most 20 s.
template <class Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(WindowCaptureRoads, NativeWebRtcMirrorsTheWindowToAReceivingWebrtcbin) {
  if (std::getenv("DISPLAY") == nullptr || std::system("command -v openbox >/dev/null") != 0) {
    GTEST_SKIP() << "needs the test display and openbox";
  }
  std::string why;
  const auto wm = velmora::testing::Openbox::start(why);
  ASSERT_TRUE(wm) << why;
  auto setup = testing::set_up({"--test-hooks"});
  if (!setup && setup.error().not_permitted) {
    GTEST_SKIP() << "network namespaces cannot be made here: " << setup.error().text;
  }
  ASSERT_TRUE(setup) << setup.error().text;
  auto& h = *setup->harness;
  auto windows = velmora::testing::XWindows::make(velmora::testing::pattern_program(), {"640x480"});
  ASSERT_TRUE(windows) << windows.error();
  const std::uint32_t id = (*windows)[0];
  velmora::testing::TempFolder pictures;
  auto receiver =
      testing::start_receiver(setup->net.tv, {"--frames-dir=" + pictures.path().string()});
  ASSERT_TRUE(receiver) << receiver.error();

  json::Value config = testing::sample_config();
  config["source_id"] = "window-" + std::to_string(id);
  config["capture_backend"] = nullptr;
  config["bitrate_kbps"] = 1500;
  auto outcome = testing::connect(h, *receiver, config);
  ASSERT_TRUE(outcome.failure.empty()) << outcome.failure;
  EXPECT_EQ((*outcome.frames)["width"], kFrameWidth);
  EXPECT_EQ((*outcome.frames)["height"], kFrameHeight);
  EXPECT_NE(h.snapshot()["pipeline_str"].get<std::string>().find(
                "d3d11screencapturesrc window-handle=" + std::to_string(id) + " capture-api="),
            std::string::npos);
  // 4:3 in 16:9, between bars.
  EXPECT_EQ(testing::stored_size(h), (json::Value{640, 480}));
  EXPECT_EQ(testing::fit_pad(h), testing::pad_of(160, 0, 960, 720));
  const auto counter = [&](int width, int height, std::uint32_t above) {
    return velmora::testing::wait_for_window(pictures.path(), kFrameWidth, kFrameHeight, width,
                                             height, above);
  };
  // The decoded picture is the window's own, running, between the bars the fit leaves.
  auto first = counter(640, 480, 0);
  ASSERT_TRUE(first) << "the window's pattern never arrived";
  // Still the window, and still live, wherever it goes.
  velmora::testing::configure_window(id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, 700, 400);
  auto moved = counter(640, 480, *first);
  ASSERT_TRUE(moved) << "the moved window was not followed";

  velmora::testing::configure_window(id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, 960,
                                     540);
  ASSERT_TRUE(eventually([&] {
    return testing::stored_size(h) == json::Value{960, 540};
  })) << testing::stored_size(h).dump();
  EXPECT_TRUE(eventually([&] { return testing::fit_pad(h) == testing::pad_of(0, 0, 1280, 720); }))
      << testing::fit_pad(h).dump();
  // The resized window fills the frame at the shape it now has.
  EXPECT_TRUE(counter(960, 540, *moved)) << "the resized window's picture never arrived";

  windows->close();
  ASSERT_TRUE(eventually([&] { return h.snapshot()["running"] == false; }));
  EXPECT_EQ(h.snapshot()["last_error"], "Selected window is no longer available");
  EXPECT_EQ(h.call("stop_native_webrtc")["ok"], true);
  testing::quit(*receiver);
  setup->harness.reset();
}

}  // namespace
}  // namespace velmora::native_webrtc
