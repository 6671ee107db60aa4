// The application's own direct sender mirroring the screen (Xvfb) to its own receiver on
// loopback, both in one harness inside a namespace the test makes.
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "receiver/end_to_end_harness.h"

namespace velmora::receiver {
namespace {

using namespace std::chrono_literals;
using testing::count_of;

TEST(OwnSenderEndToEnd, MirrorsToItsOwnReceiver) {
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "needs a display to capture (the test environment's Xvfb)";
  }
  testing::ReceiverHarness harness;
  ASSERT_TRUE(harness.start());
  harness.call("start_receiver");
  ASSERT_TRUE(harness.wait_for_label("等待手机连接 · 127.0.0.1:27181"));

  const json::Value start = {{"config",
                              {{"host", "127.0.0.1"},
                               {"device_name", "Desktop PC"},
                               {"video_width", 640},
                               {"video_height", 360},
                               {"video_fps", 15},
                               {"bitrate_kbps", 800},
                               {"enable_audio", false},
                               {"audio_codec", "AAC"},
                               {"capture_mode", "gdi"},
                               {"encoder", "x264enc"}}},
                             {"monitorIndex", 0}};
  auto reply = harness.call("start_direct_streaming", start, 60s);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  ASSERT_EQ(reply["result"]["success"], true) << reply.dump();
  ASSERT_TRUE(harness.wait_for_label("手机已连接 · 127.0.0.1"));

  const std::string decoded = "[Pontiro Receiver] video frames decoded by GStreamer: ";
  harness.read_for(2s);
  const std::size_t early = count_of(harness.log(), decoded);
  harness.read_for(8s);
  const std::string log = harness.log();
  EXPECT_GT(count_of(log, decoded), early + 2) << log;
  // Our sender's HELLO carries no session id, so the control channel answers control_error.
  EXPECT_NE(log.find("Rejected unauthenticated Pontiro control HELLO"), std::string::npos);

  auto stopped = harness.call("stop_direct_streaming", json::Value::object(), 30s);
  EXPECT_EQ(stopped["ok"], true) << stopped.dump();
  EXPECT_TRUE(harness.wait_for_label("等待手机连接 · 127.0.0.1"));
}

}  // namespace
}  // namespace velmora::receiver
