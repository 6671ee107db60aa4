// One window of the pattern program, under openbox on the test display, mirrored through the
// harness with "window-<id>" as its source: over RTSP to an RTSP client, directly to the
// application's own receiver (the native WebRTC road is native_window_test.cpp). Each follows the
// window when it moves or is resized and ends with the capture's error when the window closes.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "base/process.h"
#include "fakes/build_dir.h"
#include "fakes/temp_folder.h"
#include "fakes/x_windows.h"
#include "integration/window_capture/frame_folder.h"
#include "integration/window_capture/road_support.h"
#include "receiver/end_to_end_harness.h"
#include "records/json/value.h"
#include "tests/rtsp/mirroring_harness.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using rtsp::testing::MirroringHarness;

constexpr const char* kClosed = "Selected window is no longer available";
constexpr int kFrameWidth = 1280;
constexpr int kFrameHeight = 720;

// The display and openbox, or the reason to skip.
std::optional<std::string> display_missing() {
  if (std::getenv("DISPLAY") == nullptr) {
    return "needs the test display (scripts/test-env.sh)";
  }
  if (std::system("command -v openbox >/dev/null") != 0) {
    return "openbox is not installed";
  }
  return std::nullopt;
}

// Frames an RTSP client inside the harness's namespace decodes, five a second, each written as
// RGBx at 1280 x 720 into a folder of the test's own (the last few kept).
class RtspClient {
public:
  RtspClient(const Netns& netns, const std::string& url) {
    base::ProcessSpec launch;
    launch.argv = {"gst-launch-1.0",
                   "-q",
                   "rtspsrc",
                   "location=" + url,
                   "protocols=tcp",
                   "latency=100",
                   "!",
                   "rtph264depay",
                   "!",
                   "avdec_h264",
                   "!",
                   "videorate",
                   "drop-only=true",
                   "!",
                   "video/x-raw,framerate=5/1",
                   "!",
                   "videoconvert",
                   "!",
                   "videoscale",
                   "!",
                   "video/x-raw,format=RGBx,width=1280,height=720",
                   "!",
                   "multifilesink",
                   "location=" + (folder_.path() / "f%06d.rgb").string(),
                   "max-files=6"};
    launch.stdout_mode = base::Stdio::null;
    launch.stderr_mode = base::Stdio::null;
    auto started = netns.spawn(launch);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    if (started) {
      process_.emplace(std::move(*started));
    }
  }

  ~RtspClient() {
    if (process_) {
      process_->stop(2000ms);
    }
  }

  RtspClient(const RtspClient&) = delete;
  RtspClient& operator=(const RtspClient&) = delete;

  const std::filesystem::path& folder() const { return folder_.path(); }

private:
  TempFolder folder_;
  std::optional<base::Process> process_;
};

// Waits for a frame that shows the pattern of a window of that size fitted whole, with a
// counter above `counter_above`; answers its counter.
std::optional<std::uint32_t> wait_for_window(const RtspClient& client,
                                             int window_width,
                                             int window_height,
                                             std::uint32_t counter_above) {
  return testing::wait_for_window(client.folder(), kFrameWidth, kFrameHeight, window_width,
                                  window_height, counter_above);
}

TEST(WindowCaptureRoads, RtspMirrorsTheWindowToAnRtspClient) {
  if (auto missing = display_missing()) {
    GTEST_SKIP() << *missing;
  }
  std::string why;
  const auto wm = Openbox::start(why);
  ASSERT_TRUE(wm) << why;
  START_HARNESS(h, R"({"gpu_info":null,"os_info":null})");
  auto windows = XWindows::make(pattern_program(), {"640x480"});
  ASSERT_TRUE(windows) << windows.error();
  const std::uint32_t id = (*windows)[0];

  const std::string url = "rtsp://127.0.0.1:8554/live/window-road";
  const json::Value config = {{"width", kFrameWidth},
                              {"height", kFrameHeight},
                              {"framerate", 30},
                              {"bitrate", "4000k"},
                              {"fit_mode", "contain"},
                              {"audio_enabled", false},
                              {"source_id", "window-" + std::to_string(id)}};
  h->send(1, "start_mirroring", {{"rtspUrl", url}, {"config", config}});
  auto answer = h->answer(1, 90s);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->ok) << answer->value.dump();
  ASSERT_TRUE(h->await_event("rtsp-sender-state", "state", "streaming"));

  RtspClient client(h->netns(), url);
  // 4:3 in 16:9: the window's own counter, between black bars.
  auto first = wait_for_window(client, 640, 480, 0);
  ASSERT_TRUE(first) << "the window's pattern never arrived";
  // Still the window, and still live, wherever it goes.
  configure_window(id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, 700, 400);
  auto moved = wait_for_window(client, 640, 480, *first);
  ASSERT_TRUE(moved) << "the moved window was not followed";
  // Resized to the frame's shape: the pattern fills the frame.
  configure_window(id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, 960, 540);
  auto resized = wait_for_window(client, 960, 540, *moved);
  ASSERT_TRUE(resized) << "the resized window was not followed";

  windows->close();
  const bool failed = h->await_event_where(
      "rtsp-sender-state",
      [](const json::Value& p) {
        return p.value("state", "") == "failed" &&
               p.value("last_error", "").find(kClosed) != std::string::npos;
      },
      30s);
  EXPECT_TRUE(failed) << "no failure naming the closed window";
  h->send(2, "stop_mirroring", json::Value::object());
  ASSERT_TRUE(h->answer(2, 60s));
}

TEST(WindowCaptureRoads, DirectStreamMirrorsTheWindowToOurReceiver) {
  if (auto missing = display_missing()) {
    GTEST_SKIP() << *missing;
  }
  std::string why;
  const auto wm = Openbox::start(why);
  ASSERT_TRUE(wm) << why;
  receiver::testing::ReceiverHarness harness;
  ASSERT_TRUE(harness.start());
  harness.call("start_receiver");
  ASSERT_TRUE(harness.wait_for_label("等待手机连接 · 127.0.0.1:27181"));
  auto windows = XWindows::make(pattern_program(), {"640x480"});
  ASSERT_TRUE(windows) << windows.error();
  const std::uint32_t id = (*windows)[0];

  const json::Value start = direct_window_start(id);
  auto reply = harness.call("start_direct_streaming", start, 60s);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  ASSERT_EQ(reply["result"]["success"], true) << reply.dump();
  ASSERT_TRUE(harness.wait_for_label("手机已连接 · 127.0.0.1"));

  const std::string decoded = "[Pontiro Receiver] video frames decoded by GStreamer: ";
  // Decoding goes on across a move and a resize of the captured window.
  std::size_t before = receiver::testing::count_of(harness.log(), decoded);
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    if (step == 1) {
      configure_window(id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, 500, 300);
    } else if (step == 2) {
      configure_window(id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, 960, 540);
    }
    harness.read_for(4s);
    const std::size_t now = receiver::testing::count_of(harness.log(), decoded);
    EXPECT_GT(now, before + 1) << harness.log();
    before = now;
  }
  const std::string log = harness.log();
  EXPECT_NE(log.find("pontiro-tcp | resolved capture source_id=Some(\"window-" +
                     std::to_string(id) + "\")"),
            std::string::npos);
  EXPECT_NE(log.find("pontiro-tcp | effective_capture_mode=d3d11 effective_encoder=x264enc"),
            std::string::npos);

  windows->close();
  const std::string error_line = std::string("pontiro-tcp | [GST BUS] Error: ") + kClosed;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (harness.log().find(error_line) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    harness.read_for(200ms);
  }
  EXPECT_NE(harness.log().find(error_line), std::string::npos) << harness.log();
  auto stopped = harness.call("stop_direct_streaming", json::Value::object(), 30s);
  EXPECT_EQ(stopped["ok"], true) << stopped.dump();
}

}  // namespace
}  // namespace velmora::testing
