// Output-queue congestion through the harness's hooks on the manual clock: the drop guard's
// thresholds by pixel class and mode, the guard reading the state around a real queue, and
// the overrun handler the launch connects to `rtp_output_queue`.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"
#include "tests/native_webrtc/layout_log.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

struct DropCase {
  const char* name;
  json::Value inputs;
  bool drop;
  const char* reason;  // when dropped
  std::uint64_t threshold;
};

json::Value at(std::uint32_t pixels, std::uint64_t size, json::Value more = json::Value::object()) {
  json::Value v{{"pixels", pixels}, {"size_bytes", size}};
  v.update(more);
  return v;
}

TEST(DropGuard, ThresholdsByPixelClassAndMode) {
  constexpr std::uint32_t kSmall = 640 * 480;
  constexpr std::uint32_t kMid = 1280 * 720;
  constexpr std::uint32_t kLarge = 1920 * 1080;
  constexpr std::uint32_t kLowRes = 230'400;
  const json::Value stall{{"shedding_remaining_ms", 1000},
                          {"shedding_reason", "receiver_reported_stall"}};
  auto with = [](json::Value a, json::Value b) {
    a.update(b);
    return a;
  };
  const std::vector<DropCase> cases = {
      // Queue pressure by bytes, per class: the normal threshold and a byte less.
      {"small at 49152", at(kSmall, 49152, {{"queue_bytes", 163840}}), true, "queue_pressure",
       49152},
      {"small at 49151", at(kSmall, 49151, {{"queue_bytes", 163840}}), false, "", 49152},
      {"small queue a byte short", at(kSmall, 900000, {{"queue_bytes", 163839}}), false, "", 49152},
      {"mid at 40960", at(kMid, 40960, {{"queue_bytes", 147456}}), true, "queue_pressure", 40960},
      {"mid at 40959", at(kMid, 40959, {{"queue_bytes", 147456}}), false, "", 40960},
      {"large at 36864", at(kLarge, 36864, {{"queue_bytes", 131072}}), true, "queue_pressure",
       36864},
      {"large at 36863", at(kLarge, 36863, {{"queue_bytes", 131072}}), false, "", 36864},
      // Queue pressure by time.
      {"5e8 ns", at(kSmall, 49152, {{"queue_time_ns", 500000000}}), true, "queue_pressure", 49152},
      {"5e8 ns less one", at(kSmall, 49152, {{"queue_time_ns", 499999999}}), false, "", 49152},
      // Just after an overrun.
      {"small 1500 ms after", at(kSmall, 32768, {{"overrun_ms_ago", 1500}}), true,
       "post_overrun_guard", 32768},
      {"small 1501 ms after", at(kSmall, 32768, {{"overrun_ms_ago", 1501}}), false, "", 49152},
      {"small after, a byte less", at(kSmall, 32767, {{"overrun_ms_ago", 0}}), false, "", 32768},
      {"mid after", at(kMid, 28672, {{"overrun_ms_ago", 800}}), true, "post_overrun_guard", 28672},
      {"mid after with pressure",
       at(kMid, 28672, {{"overrun_ms_ago", 800}, {"queue_bytes", 147456}}), true, "queue_pressure",
       28672},
      {"large after", at(kLarge, 24575, {{"overrun_ms_ago", 800}}), false, "", 24576},
      // Flow-first shedding drops whatever the queue holds.
      {"small shedding", at(kSmall, 20480, {{"shedding_remaining_ms", 1}}), true,
       "flow_first_shedding", 20480},
      {"small shedding, a byte less", at(kSmall, 20479, {{"shedding_remaining_ms", 1}}), false, "",
       20480},
      {"mid shedding", at(kMid, 16384, {{"shedding_remaining_ms", 3200}}), true,
       "flow_first_shedding", 16384},
      {"large shedding", at(kLarge, 12287, {{"shedding_remaining_ms", 3200}}), false, "", 12288},
      // The low-resolution receiver mode needs pressure or a recent overrun under shedding.
      {"low res, no pressure", with(at(kLowRes, 900000), stall), false, "", 28672},
      {"low res after an overrun", with(at(kLowRes, 28672, {{"overrun_ms_ago", 1000}}), stall),
       true, "flow_first_shedding", 28672},
      {"low res, a byte less", with(at(kLowRes, 28671, {{"queue_bytes", 163840}}), stall), false,
       "", 28672},
      {"low res, keyframe protected",
       with(at(kLowRes, 32767, {{"overrun_ms_ago", 10}, {"keyframe_request_ms_ago", 1200}}), stall),
       false, "", 32768},
      {"low res, protected at 32768",
       with(at(kLowRes, 32768, {{"overrun_ms_ago", 10}, {"keyframe_request_ms_ago", 1200}}), stall),
       true, "flow_first_shedding", 32768},
      {"low res, protection over",
       with(at(kLowRes, 28672, {{"overrun_ms_ago", 10}, {"keyframe_request_ms_ago", 1201}}), stall),
       true, "flow_first_shedding", 28672},
      {"one pixel more is not low res", with(at(kLowRes + 1, 20480), stall), true,
       "flow_first_shedding", 20480},
      {"another reason is not low res",
       at(kLowRes, 20480,
          {{"shedding_remaining_ms", 1000}, {"shedding_reason", "receiver_ice_restart"}}),
       true, "flow_first_shedding", 20480},
  };
  HookHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = h.fn_ok("decide_delta_drop", {c.inputs});
    EXPECT_EQ(d["drop"], c.drop);
    EXPECT_EQ(d["threshold_bytes"], c.threshold);
    if (c.drop) {
      EXPECT_EQ(d["reason"], c.reason);
    }
  }
  auto guard =
      h.fn_ok("decide_delta_drop",
              {with(at(kLowRes, 1, {{"keyframe_request_ms_ago", 5}}), stall)})["drop_guard"];
  EXPECT_EQ(guard["low_res_receiver_recovery_mode"], true);
  EXPECT_EQ(guard["keyframe_recovery_protected"], true);
  EXPECT_EQ(guard["flow_first_threshold_bytes"], 32768);
  EXPECT_EQ(guard["flow_first_should_guard"], true);
  EXPECT_EQ(guard["queue_time_threshold_ns"], 500000000);
  EXPECT_EQ(guard["recent_overrun_ms_ago"], nullptr);
}

json::Value recovery_view(HookHarness& h) {
  return h.fn_ok("build_sender_path_snapshot", {false, nullptr, nullptr})["congestion_recovery"];
}

TEST(DropGuard, ReadsTheStateAroundTheQueueAndRecordsDrops) {
  HookHarness h;
  h.ok("test_native_pipeline",
       {{"launch", "fakesrc ! queue name=rtp_output_queue ! fakesink"}, {"state", "ready"}});
  h.ok("test_native_state",
       {{"bitrate_adaptation", {{"current_width", 1280}, {"current_height", 720}}},
        {"congestion_recovery", {{"last_overrun_ms_ago", 800}}}});
  // A 30,000-byte delta unit 800 ms after an overrun at 1280 x 720.
  EXPECT_EQ(h.fn_ok("guard_encoded_unit", {30000, true}), false);
  EXPECT_EQ(h.fn_ok("guard_encoded_unit", {28671, true}), true);
  // A keyframe always passes, and an oversized one is reported.
  EXPECT_EQ(h.fn_ok("guard_encoded_unit", {200000, false}), true);
  auto drops = h.events_of("sender_encoded_delta_drop_guard");
  ASSERT_EQ(drops.size(), 1u);
  auto drop = drops[0]["data"];
  EXPECT_EQ(drop["reason"], "post_overrun_guard");
  EXPECT_EQ(drop["threshold_bytes"], 28672);
  EXPECT_EQ(drop["size_bytes"], 30000);
  EXPECT_EQ(drop["drop_guard"]["current_pixels"], 921600);
  EXPECT_EQ(drop["drop_guard"]["recent_overrun_ms_ago"], 800);
  EXPECT_EQ(drop["queue"]["name"], "rtp_output_queue");
  EXPECT_EQ(drop["queue"]["current_level_buffers"], 0);
  EXPECT_EQ(drop["pts"], "none");
  auto large = h.events_of("sender_encoded_large_access_unit");
  ASSERT_EQ(large.size(), 1u);
  EXPECT_EQ(large[0]["data"]["is_keyframe"], true);
  EXPECT_EQ(large[0]["data"]["threshold_bytes"], 49152);
  EXPECT_EQ(large[0]["data"]["encoder"], nullptr);

  // A deadline that has just passed is cleared by the next delta unit, judged without it.
  h.ok("test_native_state", {{"congestion_recovery",
                              {{"last_overrun_ms_ago", nullptr},
                               {"flow_first_shedding_remaining_ms", 0},
                               {"flow_first_shedding_reason", "rtp_output_queue_overrun"}}}});
  EXPECT_EQ(h.fn_ok("guard_encoded_unit", {20000, true}), true);
  auto after = recovery_view(h);
  EXPECT_EQ(after["flow_first_shedding_remaining_ms"], nullptr);
  EXPECT_EQ(after["flow_first_shedding_reason"], nullptr);
  // In force it drops from the mid class's 16,384 bytes.
  h.ok("test_native_state", {{"congestion_recovery", {{"flow_first_shedding_remaining_ms", 500}}}});
  EXPECT_EQ(h.fn_ok("guard_encoded_unit", {16384, true}), false);
  EXPECT_EQ(h.events_of("sender_encoded_delta_drop_guard").back()["data"]["reason"],
            "flow_first_shedding");
}

// A launched sender whose queue overruns are emitted by hand; not connected, so no backoff.
constexpr const char* kLaunch =
    "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1"
    " ! queue name=video_input_queue ! x264enc name=selected_encoder bitrate=2500"
    " tune=zerolatency speed-preset=ultrafast ! rtph264pay pt=96"
    " ! application/x-rtp,media=video,encoding-name=H264,payload=96"
    // No peer drains webrtcbin here: the output queue is unbounded so that it never overruns by
    // itself while a slow machine runs the test; the overruns are the test's own signals.
    " ! queue name=rtp_output_queue max-size-buffers=0 max-size-bytes=0 max-size-time=0"
    " ! webrtcbin name=webrtc";

TEST(OverrunHandler, WarnsOncePerGateAndRecordsEveryOverrun) {
  HookHarness h;
  auto config = testing::sample_config();
  auto launched = h.fn("launch_native_pipeline", {kLaunch, config, nullptr, false});
  ASSERT_EQ(launched["ok"], true) << launched.dump();
  h.fn_ok("emit_signal", {"rtp_output_queue", "overrun"});
  h.ok("test_native_clock", {{"advance_ms", 1000}});
  h.fn_ok("emit_signal", {"rtp_output_queue", "overrun"});
  h.ok("test_native_clock", {{"advance_ms", 600}});
  h.fn_ok("emit_signal", {"rtp_output_queue", "overrun"});

  auto signals = h.events_of("congestion_recovery_overrun_signal");
  ASSERT_EQ(signals.size(), 3u);
  auto first = signals[0]["data"];
  EXPECT_EQ(first["current_bitrate_kbps"], 2500);
  EXPECT_TRUE(first.contains("queue_bytes"));
  EXPECT_TRUE(first["sender_counters"].contains("totals"));
  EXPECT_EQ(first["recovery"]["recent_overrun_count"], 1);
  EXPECT_EQ(signals[2]["data"]["recovery"]["recent_overrun_count"], 3);
  // The critical-path record for each.
  auto critical = h.events_of("sender_path_critical");
  ASSERT_EQ(critical.size(), 3u);
  EXPECT_EQ(critical[0]["data"]["reasons"], json::Value({"rtp_queue_overrun_immediate"}));
  EXPECT_EQ(critical[0]["data"]["severity"], "critical");
  EXPECT_EQ(critical[0]["data"]["streak"], 1);
  EXPECT_EQ(critical[0]["data"]["trigger"]["current_bitrate_kbps"], 2500);
  EXPECT_TRUE(critical[0]["data"]["sender_runtime"].is_object());
  // The debug event only with the warning: the first, then 1.6 s later, not at 1.0 s.
  std::size_t debug = 0;
  while (auto e = h.next_event(std::chrono::milliseconds(200))) {
    if ((*e)["event"] == "native-webrtc-debug" &&
        (*e)["payload"]["location"] == "native_webrtc:congestion_recovery:overrun_signal") {
      ++debug;
    }
  }
  EXPECT_EQ(debug, 2u);
  // Not connected: the gate moved, but the encoder kept its bitrate.
  EXPECT_EQ(h.fn_ok("read_numeric_property", {"selected_encoder", "bitrate"}), 2500);
  EXPECT_TRUE(h.events_of("encoder_bitrate_backoff_applied").empty());
}

TEST(OverrunHandler, OverrunJustAfterAResyncIsIgnored) {
  HookHarness h;
  auto launched =
      h.fn("launch_native_pipeline", {kLaunch, testing::sample_config(), nullptr, false});
  ASSERT_EQ(launched["ok"], true) << launched.dump();
  h.ok("test_native_state", {{"congestion_recovery",
                              {{"active", true},
                               {"waiting_for_queue_drain", false},
                               {"last_resync_keyframe_ms_ago", 1000}}}});
  h.fn_ok("emit_signal", {"rtp_output_queue", "overrun"});
  auto ignored = h.events_of("congestion_recovery_overrun_ignored");
  ASSERT_EQ(ignored.size(), 1u);
  EXPECT_FALSE(ignored[0]["data"].contains("queue_bytes"));
  EXPECT_TRUE(h.events_of("sender_path_critical").empty());
  EXPECT_TRUE(h.events_of("congestion_recovery_overrun_signal").empty());
  // The video input's overruns change nothing anyone reads.
  h.fn_ok("emit_signal", {"video_input_queue", "overrun"});
  EXPECT_EQ(h.events_of("congestion_recovery_overrun_ignored").size(), 1u);
}

TEST(ForceKeyUnitLog, OnTheSinkPadLinkedAtLaunchAndOnlyForForceKeyUnit) {
  HookHarness h;
  auto launched =
      h.fn("launch_native_pipeline", {kLaunch, testing::sample_config(), nullptr, false});
  ASSERT_EQ(launched["ok"], true) << launched.dump();
  const std::string line = "[Native WebRTC] Received RTCP PLI/FIR (ForceKeyUnit) from webrtcbin "
                           "sink pad! A downstream receiver is struggling.";
  auto count = [&] {
    std::string text = testing::harness_log_text(h.dir());
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
      ++n;
    }
    return n;
  };
  h.fn_ok("push_upstream_event", {"webrtc", "sink_0", "SomethingElse"});
  h.fn_ok("push_upstream_event", {"webrtc", "sink_0", "GstForceKeyUnit"});
  h.call("stop_native_webrtc");
  EXPECT_EQ(count(), 1u);
}

}  // namespace
}  // namespace velmora::native_webrtc
