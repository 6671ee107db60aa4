// Receiver-issue reports through the real command, on the harness's manual clock with a test
// pipeline whose transport is not connected: the 8 s window, the downshift gap, the trigger by
// issue type, flow-first shedding, sender evidence and the failures.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

json::Value report(HookHarness& h, const std::string& type, json::Value message = nullptr) {
  json::Value args{{"issueType", type}};
  if (!message.is_null()) {
    args["message"] = message;
  }
  return h.ok("notify_native_webrtc_receiver_issue", args);
}

void start(HookHarness& h) {
  h.ok("test_native_state", {{"running", true}, {"config", testing::sample_config()}});
  h.ok("test_native_pipeline", {{"launch", "fakesrc ! fakesink"}, {"state", "ready"}});
}

TEST(ReceiverIssues, FailsWithoutARunningSessionOrPipeline) {
  HookHarness h;
  auto answer = h.call("notify_native_webrtc_receiver_issue", {{"issueType", "receiver_stalled"}});
  EXPECT_EQ(answer["error"], "Native WebRTC is not running");
  h.ok("test_native_state", {{"running", true}});
  answer = h.call("notify_native_webrtc_receiver_issue", {{"issueType", "receiver_stalled"}});
  EXPECT_EQ(answer["error"], "Native WebRTC pipeline not found");
  EXPECT_TRUE(h.events_of("bitrate_adaptation_receiver_issue_reported").empty());
}

struct Report {
  const char* type;
  int advance_ms;  // before the report
  std::size_t count;
  bool suppressed;  // a backoff was due, no sender evidence
};

struct Sequence {
  const char* name;
  json::Value group;  // bitrate_adaptation before the first report
  std::vector<Report> reports;
};

TEST(ReceiverIssues, WindowTriggerAndDownshiftGap) {
  const std::vector<Sequence> sequences = {
      {"a first stall is due, a first ice restart is not",
       json::Value::object(),
       {{"ice_restart", 0, 1, false}, {"ice_restart", 1000, 2, true}}},
      {"a stall alone is due", json::Value::object(), {{"receiver_stalled", 0, 1, true}}},
      {"the window is 8 s",
       json::Value::object(),
       {{"ice_restart", 0, 1, false},
        {"ice_restart", 8000, 2, true},
        {"ice_restart", 8001, 1, false}}},
      {"an unknown type is counted",
       json::Value::object(),
       {{"something_else", 0, 1, false}, {"something_else", 500, 2, true}}},
      {"a downshift 3999 ms ago holds the backoff back",
       {{"last_downshift_ms_ago", 3999}},
       {{"receiver_stalled", 0, 1, false}}},
      {"a downshift 4000 ms ago does not",
       {{"last_downshift_ms_ago", 4000}},
       {{"receiver_stalled", 0, 1, true}}},
  };
  for (const auto& s : sequences) {
    SCOPED_TRACE(s.name);
    HookHarness h;
    start(h);
    h.ok("test_native_state", {{"bitrate_adaptation", s.group}});
    for (const auto& r : s.reports) {
      h.ok("test_native_clock", {{"advance_ms", r.advance_ms}});
      auto answer = report(h, r.type);
      EXPECT_EQ(answer["recent_issue_count"], r.count) << r.type;
      EXPECT_EQ(answer["backoff_suppressed_without_sender_evidence"], r.suppressed) << r.type;
      EXPECT_EQ(answer["backoff_applied"], false);
      EXPECT_FALSE(answer.contains("receiver_issue_framerate"));
      EXPECT_FALSE(answer.contains("flow_first_keyframe_request"));
    }
  }
}

TEST(ReceiverIssues, AnswerShedsFirstAndNeverShortensTheWindow) {
  HookHarness h;
  start(h);
  h.ok("test_native_state", {{"bitrate_adaptation", {{"last_downshift_ms_ago", 2500}}}});
  auto first = report(h, "receiver_stalled", "decoder stuck");
  EXPECT_EQ(first["issue_type"], "receiver_stalled");
  EXPECT_EQ(first["message"], "decoder stuck");
  EXPECT_EQ(first["issue_gate_ms"], 12000);
  EXPECT_EQ(first["trigger_window_ms"], 8000);
  EXPECT_EQ(first["trigger_count"], 2);
  EXPECT_EQ(first["last_downshift_ms_ago"], 2500);
  EXPECT_EQ(first["aggressive_stall_backoff"], true);
  EXPECT_EQ(first["flow_first_shedding"], json::Value({{"armed", true},
                                                       {"window_ms", 3200},
                                                       {"reason", "receiver_reported_stall"},
                                                       {"remaining_ms", 3200}}));
  EXPECT_EQ(first["sender_congestion_evidence"]["actionable"], false);

  // 1 s later an ICE restart moves the deadline to its own 3.2 s and takes the reason.
  h.ok("test_native_clock", {{"advance_ms", 1000}});
  auto second = report(h, "ice_restart");
  EXPECT_EQ(second["message"], nullptr);
  EXPECT_EQ(second["aggressive_stall_backoff"], false);
  EXPECT_EQ(second["flow_first_shedding"]["reason"], "receiver_ice_restart");
  EXPECT_EQ(second["flow_first_shedding"]["remaining_ms"], 3200);

  // A longer window stays; an unknown type leaves the block alone.
  h.ok("test_native_state",
       {{"congestion_recovery", {{"flow_first_shedding_remaining_ms", 6000}}}});
  EXPECT_EQ(report(h, "receiver_stalled")["flow_first_shedding"]["remaining_ms"], 6000);
  EXPECT_EQ(report(h, "other")["flow_first_shedding"], json::Value({{"armed", false}}));
  auto view = h.fn_ok("build_sender_path_snapshot", {false, nullptr, nullptr});
  EXPECT_EQ(view["congestion_recovery"]["flow_first_shedding_reason"], "receiver_reported_stall");
  EXPECT_EQ(view["bitrate_adaptation"]["recent_receiver_issue_count"], 4);

  auto reported = h.events_of("bitrate_adaptation_receiver_issue_reported");
  ASSERT_EQ(reported.size(), 4u);
  EXPECT_EQ(reported[0]["data"], first);
}

TEST(ReceiverIssues, SenderEvidenceWithoutAConnectedTransportLetsNothingThrough) {
  HookHarness h;
  testing::hold_rtp_queue(h, 40, 2000);
  h.ok("test_native_state",
       {{"running", true},
        {"congestion_recovery",
         {{"recent_overruns_ms_ago", {300, 200, 100}}, {"last_overrun_ms_ago", 100}}}});
  auto answer = report(h, "receiver_stalled");
  EXPECT_EQ(answer["sender_congestion_evidence"]["actionable"], true);
  EXPECT_EQ(answer["sender_congestion_evidence"]["overrun_pressure_detected"], true);
  EXPECT_EQ(answer["backoff_applied"], false);
  EXPECT_EQ(answer["backoff_suppressed_without_sender_evidence"], false);
  EXPECT_FALSE(answer.contains("backoff"));
  EXPECT_FALSE(answer.contains("flow_first_keyframe_request"));
}

TEST(ReceiverIssues, FramerateStepLadder) {
  struct Case {
    std::uint32_t fps;
    std::uint32_t count;
    bool active, reduced, escalated;
    const char* step;
  };

  const std::vector<Case> cases = {
      {30, 1, false, false, false, "reduced"}, {13, 1, false, false, false, "reduced"},
      {12, 1, false, false, false, "none"},    {30, 2, false, true, false, "escalated"},
      {30, 1, false, true, false, "none"},     {9, 2, false, true, false, "escalated"},
      {8, 2, false, true, false, "none"},      {30, 3, false, true, true, "none"},
      {30, 1, true, false, false, "none"},     {30, 2, true, true, false, "none"},
  };
  HookHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fps) + " fps, " + std::to_string(c.count) + " issues");
    EXPECT_EQ(
        h.fn_ok("choose_receiver_issue_step", {c.fps, c.count, c.active, c.reduced, c.escalated}),
        c.step);
  }
}

}  // namespace
}  // namespace velmora::native_webrtc
