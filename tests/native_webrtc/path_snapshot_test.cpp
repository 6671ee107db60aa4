// The sender path snapshot and the pipeline-state record through the harness's hooks: each
// lock the snapshot takes left poisoned, the receiver-issue view on the manual clock, the
// recovery ages, and the element readers on real elements.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;
using testing::sample_config;

json::Value snapshot(HookHarness& h, bool verbose = false) {
  return h.fn_ok("build_sender_path_snapshot", {verbose, nullptr, nullptr});
}

// A receiver issue 4000 ms ago with the escalated frame rate in force, at 30 fps.
void escalated_issue(HookHarness& h) {
  h.ok("test_native_state",
       {{"config", sample_config()},
        {"bitrate_adaptation",
         {{"last_receiver_issue_ms_ago", 4000}, {"recent_receiver_issues_ms_ago", {9000, 4000}}}},
        {"congestion_recovery",
         {{"receiver_issue_escalated_framerate_applied", true},
          {"waiting_for_queue_drain", true}}}});
}

TEST(SenderPathSnapshot, EachPoisonedLockNullsOnlyItsOwnPart) {
  struct Case {
    const char* member;
    bool recovery_null;
    bool adaptation_null;
    json::Value receiver_issue;  // the members checked
  };

  const std::vector<Case> cases = {
      {"congestion_recovery",
       true,
       false,
       {{"receiver_issue_escalated_framerate_applied", false},
        {"receiver_issue_reduced_framerate_applied", false},
        {"sender_recovery_active", false},
        {"active_target_fps", nullptr},
        {"framerate_stage", "none"},
        {"framerate_restore_hold_remaining_ms", nullptr},
        {"recent_issue_count", 2},
        {"last_receiver_issue_ms_ago", 4000},
        {"requested_fps", 30}}},
      {"bitrate_adaptation",
       false,
       true,
       {{"recent_issue_count", 0},
        {"last_receiver_issue_ms_ago", nullptr},
        {"receiver_issue_gate_remaining_ms", nullptr},
        {"framerate_restore_hold_remaining_ms", nullptr},
        {"active_target_fps", 8},
        {"framerate_stage", "escalated"},
        {"sender_recovery_active", true}}},
      {"config",
       false,
       false,
       {{"requested_fps", 12},
        {"active_target_fps", 8},
        {"receiver_issue_gate_remaining_ms", 8000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    HookHarness h;
    h.ok("test_native_pipeline",
         {{"launch", "identity name=selected_encoder"}, {"state", "ready"}});
    escalated_issue(h);
    h.ok("test_native_state", {{"poison", {c.member}}});
    auto s = snapshot(h);
    EXPECT_EQ(s["congestion_recovery"].is_null(), c.recovery_null);
    EXPECT_EQ(s["bitrate_adaptation"].is_null(), c.adaptation_null);
    for (const auto& [key, value] : c.receiver_issue.items()) {
      EXPECT_EQ(s["receiver_issue_runtime"][key], value) << key;
    }
    // The rest of the snapshot is still there.
    EXPECT_EQ(s["encoder"]["current_state"], "Unsupported(current-state)");
    EXPECT_TRUE(s["encoder"]["bitrate_kbps"].is_null());
    EXPECT_EQ(s["receiver_issue_runtime"]["sender_backoff_allowed"], false);
    EXPECT_TRUE(s["receiver_issue_runtime"]["sender_congestion_evidence"].is_object());
  }
}

TEST(SenderPathSnapshot, ReceiverIssueAgesOnTheManualClock) {
  struct Step {
    int advance_ms;
    json::Value adaptation;      // members of bitrate_adaptation
    json::Value receiver_issue;  // members of receiver_issue_runtime
  };

  const std::vector<Step> steps = {
      {0,
       {{"last_receiver_issue_ms_ago", 4000},
        {"receiver_issue_gate_remaining_ms", 8000},
        {"receiver_issue_resolution_hold_remaining_ms", 11000},
        {"fast_recovery_active", true},
        {"recent_receiver_issue_count", 2}},
       {{"active_target_fps", 8},
        {"framerate_stage", "escalated"},
        {"receiver_issue_gate_remaining_ms", 8000},
        {"framerate_restore_hold_remaining_ms", 1000},
        {"sender_recovery_active", true}}},
      {9000,
       {{"receiver_issue_gate_remaining_ms", nullptr},
        {"receiver_issue_resolution_hold_remaining_ms", 2000},
        {"fast_recovery_active", false}},
       {{"last_receiver_issue_ms_ago", 13000},
        {"receiver_issue_gate_remaining_ms", nullptr},
        {"framerate_restore_hold_remaining_ms", 0}}},
      {3000, {{"receiver_issue_resolution_hold_remaining_ms", nullptr}}, {}},
  };
  HookHarness h;
  h.ok("test_native_pipeline", {{"launch", "identity name=selected_encoder"}, {"state", "ready"}});
  escalated_issue(h);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.advance_ms);
    h.ok("test_native_clock", {{"advance_ms", step.advance_ms}});
    auto s = snapshot(h);
    for (const auto& [key, value] : step.adaptation.items()) {
      EXPECT_EQ(s["bitrate_adaptation"][key], value) << key;
    }
    for (const auto& [key, value] : step.receiver_issue.items()) {
      EXPECT_EQ(s["receiver_issue_runtime"][key], value) << key;
    }
  }
  // A downshift within the last 12 s keeps the fast recovery on without a recent issue.
  h.ok("test_native_state", {{"bitrate_adaptation", {{"last_downshift_ms_ago", 11999}}}});
  EXPECT_EQ(snapshot(h)["bitrate_adaptation"]["fast_recovery_active"], true);

  // The reduced stage caps at 12 but not above the requested rate; no config reads as 12.
  auto config = sample_config();
  config["framerate"] = 10;
  h.ok("test_native_state", {{"config", config},
                             {"congestion_recovery",
                              {{"receiver_issue_escalated_framerate_applied", false},
                               {"receiver_issue_reduced_framerate_applied", true}}}});
  auto reduced = snapshot(h)["receiver_issue_runtime"];
  EXPECT_EQ(reduced["active_target_fps"], 10);
  EXPECT_EQ(reduced["framerate_stage"], "reduced");
  h.ok("test_native_state", {{"config", nullptr}});
  EXPECT_EQ(snapshot(h)["receiver_issue_runtime"]["requested_fps"], 12);
}

TEST(SenderPathSnapshot, RecoveryAndAdaptationRecords) {
  HookHarness h;
  h.ok("test_native_pipeline", {{"launch", "identity name=selected_encoder"}, {"state", "ready"}});
  h.fn_ok("reset_bitrate_adaptation", {4000, 3000, 1920, 1080, 1280, 720, 6000});
  h.ok("test_native_state", {{"congestion_recovery",
                              {{"active", true},
                               {"pending_resync_keyframe", true},
                               {"drain_stable_ticks", 3},
                               {"recent_overruns_ms_ago", {7000, 100}},
                               {"entered_ms_ago", 2500},
                               {"last_overrun_ms_ago", 100},
                               {"flow_first_shedding_remaining_ms", 300},
                               {"flow_first_shedding_reason", "rtp_output_queue_overrun"}}},
                             {"bitrate_adaptation", {{"latest_stats", {{"packets_sent", 10}}}}}});
  auto s = snapshot(h);
  EXPECT_EQ(s["congestion_recovery"],
            json::Value({{"active", true},
                         {"waiting_for_queue_drain", false},
                         {"pending_resync_keyframe", true},
                         {"reduced_framerate_applied", false},
                         {"escalated_framerate_applied", false},
                         {"receiver_issue_reduced_framerate_applied", false},
                         {"receiver_issue_escalated_framerate_applied", false},
                         {"drain_stable_ticks", 3},
                         {"recent_overrun_count", 2},
                         {"entered_ms_ago", 2500},
                         {"last_overrun_ms_ago", 100},
                         {"last_resync_keyframe_ms_ago", nullptr},
                         {"last_exited_ms_ago", nullptr},
                         {"flow_first_shedding_remaining_ms", 300},
                         {"flow_first_shedding_reason", "rtp_output_queue_overrun"}}));
  auto adaptation = s["bitrate_adaptation"];
  EXPECT_EQ(adaptation["latest_stats"], json::Value({{"round_trip_time_ms", nullptr},
                                                     {"packets_lost", nullptr},
                                                     {"packets_sent", 10},
                                                     {"bytes_sent", nullptr},
                                                     {"nack_count", nullptr},
                                                     {"pli_count", nullptr}}));
  EXPECT_TRUE(adaptation["latest_stats_delta"].is_null());
  EXPECT_EQ(adaptation["learned_ceiling_kbps"], 3000);
  EXPECT_EQ(adaptation["current_max_bitrate_kbps"], 3300);
  EXPECT_EQ(adaptation["floor_bitrate_kbps"], 800);
  EXPECT_EQ(adaptation["current_height"], 720);
  EXPECT_EQ(adaptation["last_adjusted_ms_ago"], 0);
  EXPECT_TRUE(adaptation["stable_for_ms"].is_null());
  EXPECT_EQ(adaptation.size(), 23u);
  EXPECT_EQ(s["receiver_issue_runtime"]["sender_recovery_active"], true);

  h.ok("test_native_clock", {{"advance_ms", 300}});
  s = snapshot(h);
  EXPECT_TRUE(s["congestion_recovery"]["flow_first_shedding_remaining_ms"].is_null());
  EXPECT_EQ(s["congestion_recovery"]["entered_ms_ago"], 2800);
  EXPECT_EQ(s["bitrate_adaptation"]["last_adjusted_ms_ago"], 300);
  h.ok("test_native_state", {{"congestion_recovery", nullptr}});
  EXPECT_EQ(snapshot(h)["congestion_recovery"]["recent_overrun_count"], 0);
}

TEST(SenderPathSnapshot, ElementsOfTheSenderPath) {
  HookHarness h;
  EXPECT_TRUE(snapshot(h).is_null());
  auto states = h.fn_ok("log_pipeline_states", {false, nullptr, nullptr});
  EXPECT_EQ(states["pipeline_current_state"], "None");
  EXPECT_EQ(states["pipeline_pending_state"], "None");
  EXPECT_TRUE(states["sender_runtime"].is_null());

  h.ok("test_native_pipeline",
       {{"launch",
         "videotestsrc ! capsfilter name=capture_rate_caps caps=video/x-raw,framerate=30000/1001 ! "
         "capsfilter name=preencode_rate_caps caps=video/x-raw ! "
         "identity name=sender_preenc_probe silent=false ! x264enc name=selected_encoder ! "
         "identity name=sender_encoded_probe ! fakesink"},
        {"state", "ready"}});
  auto quiet = snapshot(h);
  EXPECT_EQ(quiet["encoder"], json::Value({{"current_state", "Unsupported(current-state)"},
                                           {"pending_state", "Unsupported(pending-state)"},
                                           {"bitrate_kbps", 2048},
                                           {"max_bitrate_kbps", nullptr}}));
  EXPECT_EQ(quiet["sender_probe"]["attached"], false);
  EXPECT_TRUE(quiet["sender_probe"]["pre_encode_last_message"].is_null());
  EXPECT_EQ(quiet["capture_rate_caps"]["framerate_fps"], 29);
  EXPECT_EQ(quiet["capture_rate_caps"]["name"], "capture_rate_caps");
  EXPECT_EQ(quiet["preencode_rate_caps"]["caps"], "video/x-raw");
  EXPECT_TRUE(quiet["preencode_rate_caps"]["framerate_fps"].is_null());
  EXPECT_EQ(quiet["receiver_issue_runtime"]["capture_fps"], 29);
  EXPECT_TRUE(quiet["receiver_issue_runtime"]["preencode_fps"].is_null());
  EXPECT_TRUE(quiet["video_input_queue"].is_null());
  EXPECT_TRUE(quiet["rtp_output_queue"].is_null());
  EXPECT_TRUE(quiet["sender_counters"].is_object());
  EXPECT_EQ(quiet.size(), 10u);
  EXPECT_EQ(h.fn_ok("read_last_message", {"selected_encoder"}), nullptr);

  // Verbose reads each probe's last message; a missing probe stays null.
  h.ok("test_native_pipeline", {{"state", "paused"}});
  auto verbose = snapshot(h, true);
  EXPECT_TRUE(verbose["sender_probe"]["verbose"].get<bool>());
  EXPECT_TRUE(verbose["sender_probe"]["pre_encode_last_message"].is_string());
  EXPECT_TRUE(verbose["sender_probe"]["rtp_last_message"].is_null());

  h.ok("test_native_pipeline", {{"launch", "webrtcbin name=webrtc"}, {"state", "ready"}});
  states = h.fn_ok("log_pipeline_states", {false, nullptr, nullptr});
  EXPECT_EQ(states["pipeline_current_state"], "Unsupported(current-state)");
  EXPECT_EQ(states["webrtc_signaling_state"],
            "(GstWebRTCSignalingState) ((GstWebRTCSignalingState) "
            "GST_WEBRTC_SIGNALING_STATE_STABLE)");
  EXPECT_TRUE(states["sender_runtime"].is_object());
  EXPECT_EQ(states.size(), 7u);
}

TEST(SenderPathSnapshot, QueueLevelsCarryTheirTimeInMilliseconds) {
  HookHarness h;
  // The queue lets nothing out before it holds all three; the prerolled sink then blocks on
  // the first, so the other two stay.
  h.ok("test_native_pipeline",
       {{"launch", "videotestsrc num-buffers=3 ! video/x-raw,framerate=3/1,width=64,height=48 ! "
                   "queue name=rtp_output_queue min-threshold-buffers=3 ! fakesink"},
        {"state", "paused"}});
  EXPECT_TRUE(h.fn_ok("read_queue_levels", {"video_input_queue"}).is_null());
  auto levels = h.fn_ok("read_queue_levels", {"rtp_output_queue"});
  ASSERT_EQ(levels["current_level_buffers"], 2);
  EXPECT_EQ(levels["name"], "rtp_output_queue");
  EXPECT_GT(levels["current_level_bytes"].get<std::int64_t>(), 0);
  auto time_ns = levels["current_level_time"].get<std::int64_t>();
  EXPECT_GT(time_ns, 0);
  EXPECT_EQ(levels["current_level_time_ms"], time_ns / 1000000);
  EXPECT_EQ(snapshot(h)["rtp_output_queue"]["current_level_buffers"], 2);
}

}  // namespace
}  // namespace velmora::native_webrtc
