// A live sender path through the harness's hooks: a real source, both caps filters, the
// drop-only videorate and x264enc. A congestion episode driven tick by tick on the manual
// clock moves the counted pre-encode rate from 30 to 12 to 8 fps and back to 30.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

std::string sender_path(const std::string& source) {
  return source +
         " ! videoscale ! videoconvert ! video/x-raw,width=320,height=240 ! "
         "capsfilter name=capture_rate_caps caps=video/x-raw,framerate=30/1 ! videoconvert ! "
         "videorate drop-only=true name=preencode_videorate ! "
         "capsfilter name=preencode_rate_caps caps=video/x-raw,framerate=30/1 ! "
         "identity name=sender_preenc_probe ! "
         "x264enc name=selected_encoder speed-preset=ultrafast tune=zerolatency bitrate=1000 ! "
         "rtph264pay ! queue name=rtp_output_queue max-size-buffers=20 max-size-bytes=0 "
         "max-size-time=0 leaky=downstream ! identity name=rtp_gate ! fakesink sync=false "
         "async=false";
}

class LiveSender {
public:
  explicit LiveSender(const std::string& source) {
    auto config = testing::sample_config();
    config["capture_backend"] = "gdi";
    h.ok("test_native_state", {{"config", config}});
    h.ok("test_native_pipeline", {{"launch", sender_path(source)}});
    h.fn_ok("attach_sender_flow_probe", {"sender_preenc_probe", "preenc"});
  }

  // Pre-encode frames counted over two real seconds, after one to settle.
  double counted_fps() {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto before = preenc_frames();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return static_cast<double>(preenc_frames() - before) / 2.0;
  }

  // The rate the capture filter asks for now, as "12/1".
  std::string capture_rate() {
    const std::string caps =
        h.fn_ok("read_property_text", {"capture_rate_caps", "caps"}).get<std::string>();
    const auto at = caps.find("framerate=(fraction)");
    return at == std::string::npos ? caps : caps.substr(at + 20);
  }

  void hold_queue(bool held) {
    // A gate taking half a second a buffer holds the queue full.
    h.fn_ok("set_uint_property", {"rtp_gate", "sleep-time", held ? 500000 : 0});
    // A bound only: a loaded machine's capture may take many seconds to fill the queue.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    auto reached = [&] {
      auto level = h.fn_ok("read_numeric_property", {"rtp_output_queue", "current-level-buffers"})
                       .get<std::int64_t>();
      return held ? level >= 20 : level <= 1;
    };
    while (!reached() && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_TRUE(reached());
  }

  void overruns() {
    h.ok("test_native_state",
         {{"congestion_recovery",
           {{"recent_overruns_ms_ago", {1500, 1000, 500}}, {"last_overrun_ms_ago", 500}}}});
  }

  // A tick after `ms` on the manual clock, with RTP flowing in the snapshots.
  void tick(int ms) {
    h.ok("test_native_clock", {{"advance_ms", ms}});
    auto now = h.ok("test_native_clock")["wall_ms"].get<std::uint64_t>();
    ticks_ += 1;
    json::Value previous{{"preenc_frames", ticks_ * 60},
                         {"rtp_buffers", ticks_ * 300},
                         {"last_rtp_at_ms", now - 2000},
                         {"captured_at_ms", now - 2000}};
    json::Value current{{"preenc_frames", ticks_ * 60 + 60},
                        {"rtp_buffers", ticks_ * 300 + 300},
                        {"last_rtp_at_ms", now},
                        {"captured_at_ms", now}};
    h.fn_ok("run_native_webrtc_monitor",
            {testing::flow_snapshot(current), testing::flow_snapshot(previous)});
  }

  std::vector<std::string> stages() {
    std::vector<std::string> out;
    auto events = h.snapshot()["recent_events"];
    for (const auto& e : events) {
      out.push_back(e["stage"].get<std::string>());
    }
    return out;
  }

  HookHarness h;

private:
  std::uint64_t preenc_frames() {
    return h.fn_ok("build_sender_counters", {nullptr, nullptr})["totals"]["preenc_frames"]
        .get<std::uint64_t>();
  }

  std::uint64_t ticks_ = 1;
};

// The frames are counted over real seconds, and a loaded machine captures fewer than a rate
// allows: each rate is checked as a ceiling, and the restore as a clear rise above the lowest.
void run_episode(const std::string& source) {
  LiveSender s(source);
  EXPECT_EQ(s.capture_rate(), "30/1");
  EXPECT_LE(s.counted_fps(), 34.0);

  s.hold_queue(true);
  s.overruns();
  s.tick(0);  // entry: 12 fps
  EXPECT_EQ(s.capture_rate(), "12/1");
  EXPECT_LE(s.counted_fps(), 14.5);

  for (int t = 2; t <= 14; t += 2) {
    s.tick(2000);
  }
  s.overruns();
  s.tick(1000);  // 15 s after entry, still overrun: 8 fps
  EXPECT_EQ(s.capture_rate(), "8/1");
  const double escalated = s.counted_fps();
  EXPECT_LE(escalated, 10.0);

  s.hold_queue(false);
  s.tick(2000);
  // A busy machine may fill the queue again between ticks: drained at each of the two.
  s.hold_queue(false);
  s.tick(2000);  // two drained ticks: resync
  s.tick(8000);  // the hold is over: exit and restore
  EXPECT_EQ(s.capture_rate(), "30/1");
  const double restored = s.counted_fps();
  EXPECT_LE(restored, 34.0);
  EXPECT_GT(restored, escalated + 4.0);

  auto stages = s.stages();
  auto has = [&stages](const char* stage) {
    return std::find(stages.begin(), stages.end(), stage) != stages.end();
  };
  for (const char* stage :
       {"congestion_recovery_entered", "congestion_recovery_framerate_reduced",
        "congestion_recovery_framerate_escalated", "congestion_recovery_resync",
        "congestion_recovery_framerate_restored", "congestion_recovery_exited"}) {
    EXPECT_TRUE(has(stage)) << stage << " in " << json::Value(stages).dump();
  }
}

TEST(FramerateLive, TestSourceFollowsTheRecovery) {
  run_episode("videotestsrc is-live=true");
}

TEST(FramerateLive, ScreenCaptureFollowsTheRecovery) {
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "no X display for gdiscreencapsrc (run under the test environment)";
  }
  run_episode("gdiscreencapsrc");
}

}  // namespace
}  // namespace velmora::native_webrtc
