// Keyframe requests through the harness's hooks on the manual clock: each gate with its
// waivers and the flow-first priority, RTP queues held at known levels, the cool-down's
// edges, the numeric property reader, and a real x264enc answering a "frontend" request.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/await_state.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

constexpr const char* kDelivered = "Requested downstream force-key-unit via encoder sink pad";

// A running encoder named as the session names it.
constexpr const char* kEncoderPipeline =
    "videotestsrc is-live=true ! video/x-raw,width=64,height=64,framerate=30/1 ! "
    "x264enc name=selected_encoder speed-preset=ultrafast tune=zerolatency ! fakesink";

// A request: source and the three waivers (queue, cool-down, recovery wait).
json::Value request(HookHarness& h,
                    const std::string& source,
                    bool ignore_queue = false,
                    bool ignore_cooldown = false,
                    bool ignore_recovery = false) {
  return h.fn_ok("request_encoder_keyframe",
                 {source, ignore_queue, ignore_cooldown, ignore_recovery});
}

TEST(KeyframeRequest, GatesWaiversAndPriority) {
  struct Case {
    const char* what;
    json::Value recovery;     // congestion_recovery keys
    json::Value last_ms_ago;  // last keyframe request
    std::string source;
    std::vector<bool> waivers;  // queue, cool-down, recovery wait
    std::string target;
  };

  const json::Value draining{{"active", true}, {"waiting_for_queue_drain", true}};
  const json::Value holding{{"active", true}, {"waiting_for_queue_drain", false}};
  const json::Value waiting_only{{"active", false}, {"waiting_for_queue_drain", true}};
  json::Value draining_in_window = draining;
  draining_in_window["flow_first_shedding_remaining_ms"] = 300;
  json::Value draining_window_over = draining;
  draining_window_over["flow_first_shedding_remaining_ms"] = 0;
  const std::vector<Case> cases{
      {"fresh",
       nullptr,
       nullptr,
       "frontend",
       {false, false, false},
       "selected_encoder_sink_downstream"},
      {"draining",
       draining,
       nullptr,
       "layout_apply",
       {false, false, false},
       "suppressed_recovery_waiting_for_drain"},
      {"draining waived",
       draining,
       nullptr,
       "layout_apply",
       {false, false, true},
       "selected_encoder_sink_downstream"},
      {"holding",
       holding,
       nullptr,
       "layout_apply",
       {false, false, false},
       "selected_encoder_sink_downstream"},
      {"waiting while inactive",
       waiting_only,
       nullptr,
       "initial_layout",
       {false, false, false},
       "selected_encoder_sink_downstream"},
      {"cool-down", nullptr, 3000, "layout_apply", {false, false, false}, "suppressed_cooldown"},
      {"cool-down waived",
       nullptr,
       3000,
       "layout_apply",
       {false, true, false},
       "selected_encoder_sink_downstream"},
      {"recovery gate before cool-down",
       draining,
       1000,
       "recovery_resync",
       {false, false, false},
       "suppressed_recovery_waiting_for_drain"},
      {"all waived",
       draining,
       1000,
       "recovery_resync",
       {true, true, true},
       "selected_encoder_sink_downstream"},
      {"frontend in the window",
       draining_in_window,
       1000,
       "frontend",
       {false, false, false},
       "selected_encoder_sink_downstream"},
      {"receiver issue in the window",
       draining_in_window,
       1000,
       "receiver_issue_flow_first",
       {false, false, false},
       "selected_encoder_sink_downstream"},
      {"recovery flow-first in the window",
       draining_in_window,
       1000,
       "recovery_flow_first",
       {false, false, false},
       "selected_encoder_sink_downstream"},
      {"layout in the window",
       draining_in_window,
       1000,
       "layout_apply",
       {false, false, false},
       "suppressed_recovery_waiting_for_drain"},
      {"resync in the window",
       draining_in_window,
       1000,
       "recovery_resync",
       {false, false, true},
       "suppressed_cooldown"},
      {"frontend after the window",
       draining_window_over,
       1000,
       "frontend",
       {false, false, false},
       "suppressed_recovery_waiting_for_drain"},
  };
  HookHarness h;
  h.ok("test_native_pipeline", {{"launch", kEncoderPipeline}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h.ok("test_native_state", {{"congestion_recovery", nullptr}});
    if (!c.recovery.is_null()) {
      h.ok("test_native_state", {{"congestion_recovery", c.recovery}});
    }
    h.ok("test_native_state", {{"last_keyframe_request_ms_ago", c.last_ms_ago}});
    auto report = request(h, c.source, c.waivers[0], c.waivers[1], c.waivers[2]);
    EXPECT_EQ(report["target"], c.target) << report.dump();
    EXPECT_EQ(report["request_source"], c.source);
    const bool sent = !c.target.starts_with("suppressed_");
    EXPECT_EQ(report["parser_src_sent"], sent);
    EXPECT_EQ(report["skipped"], !sent);
    if (c.target == "suppressed_recovery_waiting_for_drain") {
      EXPECT_EQ(report["reason"], "Suppressed keyframe request because sender congestion "
                                  "recovery is waiting for RTP queue drain");
    } else if (c.target == "suppressed_cooldown") {
      EXPECT_EQ(report["reason"], "Suppressed keyframe request because cooldown is active "
                                  "(elapsed=" +
                                      c.last_ms_ago.dump() + "ms, cooldown=5000ms)");
    } else {
      EXPECT_EQ(report["reason"], kDelivered);
    }
  }
}

TEST(KeyframeRequest, CooldownEdgesOnTheManualClock) {
  HookHarness h;
  h.ok("test_native_pipeline", {{"launch", kEncoderPipeline}});
  EXPECT_EQ(request(h, "frontend")["target"], "selected_encoder_sink_downstream");

  h.ok("test_native_clock", {{"advance_ms", 3000}});
  auto second = request(h, "frontend");
  EXPECT_EQ(second["target"], "suppressed_cooldown");
  EXPECT_EQ(second["reason"], "Suppressed keyframe request because cooldown is active "
                              "(elapsed=3000ms, cooldown=5000ms)");
  EXPECT_EQ(second["skipped"], true);

  // Whole seconds count: 4.999 s is still 4.
  h.ok("test_native_clock", {{"advance_ms", 1999}});
  EXPECT_EQ(request(h, "frontend")["reason"],
            "Suppressed keyframe request because cooldown is active (elapsed=4999ms, "
            "cooldown=5000ms)");
  // A held-back request does not restart the cool-down: 6 s after the first goes out.
  h.ok("test_native_clock", {{"advance_ms", 1001}});
  EXPECT_EQ(request(h, "frontend")["target"], "selected_encoder_sink_downstream");
  h.ok("test_native_clock", {{"advance_ms", 5000}});
  EXPECT_EQ(request(h, "layout_apply")["target"], "selected_encoder_sink_downstream");
}

TEST(KeyframeRequest, DeliveryTargets) {
  HookHarness h;
  // An encoder under another name answers the pipeline's upstream request.
  h.ok("test_native_pipeline",
       {{"launch", "videotestsrc is-live=true ! video/x-raw,width=64,height=64 ! "
                   "x264enc name=other speed-preset=ultrafast tune=zerolatency ! fakesink"}});
  auto via_pipeline = request(h, "frontend");
  EXPECT_EQ(via_pipeline["target"], "pipeline_send_event");
  EXPECT_EQ(via_pipeline["parser_src_sent"], true);
  EXPECT_EQ(via_pipeline["reason"], kDelivered);
  EXPECT_EQ(request(h, "frontend")["target"], "suppressed_cooldown");

  // A stopped encoder refuses, and so does its pipeline: nothing recorded, no cool-down.
  h.ok("test_native_state", {{"last_keyframe_request_ms_ago", nullptr}});
  h.ok("test_native_pipeline", {{"launch", kEncoderPipeline}, {"state", "ready"}});
  auto refused = request(h, "frontend");
  EXPECT_EQ(refused["target"], "encoder_src_not_found");
  EXPECT_EQ(refused["parser_src_sent"], false);
  EXPECT_EQ(refused["skipped"], true);
  EXPECT_EQ(refused["reason"], kDelivered);
  h.ok("test_native_pipeline", {{"state", "playing"}});
  EXPECT_EQ(request(h, "frontend")["target"], "selected_encoder_sink_downstream");

  // No pipeline at all.
  h.ok("test_native_state", {{"last_keyframe_request_ms_ago", nullptr}});
  h.ok("test_native_pipeline", {{"launch", nullptr}});
  EXPECT_EQ(request(h, "frontend")["target"], "encoder_src_not_found");
  EXPECT_EQ(request(h, "frontend")["target"], "encoder_src_not_found");
}

TEST(KeyframeRequest, RtpQueueLevels) {
  struct Case {
    int buffers;
    int size;
    bool priority;
    bool waive;
    bool congested;
  };

  const std::vector<Case> cases{
      {100, 1500, false, false, false},  // 150000 bytes in 100 buffers
      {192, 782, false, false, true},    // 150144 bytes in 192 buffers
      {191, 782, false, false, false},   // one buffer short
      {192, 600, false, false, true},    // exactly 115200 bytes in 192 buffers
      {1, 230400, false, false, true},   // the byte limit alone
      {1, 230399, false, false, false}, {1, 230400, false, true, false},  // waived
      {1, 230400, true, false, false},  // "frontend" in the flow-first window
  };
  HookHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.buffers) + " x " + std::to_string(c.size));
    testing::hold_rtp_queue(h, c.buffers, c.size);
    h.ok("test_native_state",
         {{"congestion_recovery",
           {{"flow_first_shedding_remaining_ms", c.priority ? json::Value(500) : nullptr}}}});
    h.ok("test_native_state", {{"last_keyframe_request_ms_ago", nullptr}});
    auto report = request(h, c.priority ? "frontend" : "layout_apply", c.waive);
    if (c.congested) {
      EXPECT_EQ(report["target"], "suppressed_busy_rtp_queue");
      EXPECT_EQ(report["reason"],
                "Suppressed keyframe request because RTP queue is already congested (time=0ns "
                "buffers=" +
                    std::to_string(c.buffers) + " bytes=" + std::to_string(c.buffers * c.size) +
                    ")");
    } else {
      EXPECT_NE(report["target"], "suppressed_busy_rtp_queue") << report.dump();
    }
  }
}

TEST(KeyframeRequest, PoisonedRecoveryLockClosesTheWindowOnly) {
  HookHarness h;
  h.ok("test_native_pipeline", {{"launch", kEncoderPipeline}});
  h.ok("test_native_state", {{"congestion_recovery",
                              {{"active", true},
                               {"waiting_for_queue_drain", true},
                               {"flow_first_shedding_remaining_ms", 60000}}},
                             {"last_keyframe_request_ms_ago", 1000},
                             {"poison", {"congestion_recovery"}}});
  // No priority, and the drain wait cannot be read: the cool-down decides.
  EXPECT_EQ(request(h, "frontend")["target"], "suppressed_cooldown");
  h.ok("test_native_state", {{"last_keyframe_request_ms_ago", nullptr}});
  EXPECT_EQ(request(h, "recovery_resync")["target"], "selected_encoder_sink_downstream");
}

TEST(KeyframeRequest, NumericProperties) {
  HookHarness h;
  h.ok("test_native_pipeline",
       {{"launch", "queue name=q max-size-time=18446744073709551615 max-size-bytes=4294967295 "
                   "min-threshold-time=5 ! identity name=i error-after=7 ! fakesink name=s"},
        {"state", "ready"}});

  struct Case {
    const char* element;
    const char* property;
    json::Value want;
  };

  const std::vector<Case> cases{
      {"q", "max-size-time", nullptr},       // uint64 above the int64 maximum
      {"q", "min-threshold-time", 5},        // uint64
      {"q", "max-size-bytes", 4294967295u},  // uint
      {"i", "error-after", 7},               // int
      {"s", "max-lateness", -1},             // int64, its default
      {"q", "leaky", nullptr},               // enum
      {"s", "sync", nullptr},                // boolean
      {"q", "no-such-property", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.fn_ok("read_numeric_property", {c.element, c.property}), c.want)
        << c.element << "." << c.property;
  }
}

// Asked for while the encoder's push waits (a full queue before a sink that holds its buffer,
// as at a stalled receiver), the request is answered at once instead of waiting with it.
TEST(KeyframeRequest, ARequestWhileTheEncoderWaitsOnItsPushIsAnsweredAtOnce) {
  HookHarness h;
  h.ok("test_native_pipeline",
       {{"launch", "videotestsrc is-live=true ! video/x-raw,width=64,height=64,framerate=30/1 ! "
                   "x264enc name=selected_encoder speed-preset=ultrafast tune=zerolatency ! "
                   "queue max-size-buffers=1 ! fakesink sync=true ts-offset=3600000000000"},
        {"state", "paused"}});
  h.fn_ok("test_watch_pad", {"selected_encoder", "src"});
  h.ok("test_native_pipeline", {{"state", "playing"}});
  // The sink holds the first frame, the queue the second: the push of the third waits.
  auto pushed = h.fn_ok("test_wait_pad", {"selected_encoder", "src", 3, 20000});
  ASSERT_GE(pushed["buffers"].get<int>(), 3);
  EXPECT_EQ(request(h, "frontend")["target"], "selected_encoder_sink_downstream");
  h.ok("test_native_pipeline", {{"launch", nullptr}});
}

TEST(KeyframeRequest, FrontendRequestBringsAKeyframeWithinFiveFrames) {
  HookHarness h;
  h.ok("test_native_pipeline",
       {{"launch", "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1 "
                   "! x264enc name=selected_encoder key-int-max=1000 speed-preset=ultrafast ! "
                   "fakesink sync=false"},
        {"state", "paused"}});
  // Watched before the first frame, so the stream's own first keyframe is seen too.
  h.fn_ok("test_watch_pad", {"selected_encoder", "sink"});
  h.fn_ok("test_watch_pad", {"selected_encoder", "src"});
  h.ok("test_native_pipeline", {{"state", "playing"}});
  auto warm = h.fn_ok("test_wait_pad", {"selected_encoder", "src", 10, 20000});
  ASSERT_GE(warm["buffers"].get<int>(), 10);
  // Only the stream's first frame is a keyframe so far.
  ASSERT_EQ(warm["non_delta"], json::Value::array({0})) << warm.dump();

  auto report = request(h, "frontend");
  ASSERT_EQ(report["target"], "selected_encoder_sink_downstream");
  // The request rides in with the encoder's next buffer.
  json::Value input;
  EXPECT_TRUE(velmora::testing::await_state([&] {
    input = h.fn_ok("test_wait_pad", {"selected_encoder", "sink", 0, 0});
    return !input["force_key_unit_at"].empty();
  }));
  ASSERT_EQ(input["force_key_unit_at"].size(), 1u) << input.dump();
  const auto at = input["force_key_unit_at"][0].get<std::uint64_t>();

  auto output = h.fn_ok("test_wait_pad", {"selected_encoder", "src", at + 5, 20000});
  ASSERT_GE(output["buffers"].get<std::uint64_t>(), at + 5);
  // The event goes in just ahead of the buffer that carried it, which the watch had counted.
  bool keyframe_in_time = false;
  for (const auto& index : output["non_delta"]) {
    const auto i = index.get<std::uint64_t>();
    keyframe_in_time = keyframe_in_time || (i + 1 >= at && i < at + 5);
  }
  EXPECT_TRUE(keyframe_in_time) << "request at input frame " << at << ": " << output.dump();
}

}  // namespace
}  // namespace velmora::native_webrtc
