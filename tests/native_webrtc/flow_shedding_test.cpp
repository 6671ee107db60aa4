// Flow-first shedding and the automatic sender-path recovery through the harness's hooks on
// the manual clock: the overrun report and what it records, the auto recovery's gates, and
// real overruns of an RTP queue paced far below its encoder.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

json::Value recovery_view(HookHarness& h) {
  return h.fn_ok("build_sender_path_snapshot", {false, nullptr, nullptr})["congestion_recovery"];
}

void start_pipeline(HookHarness& h) {
  h.ok("test_native_pipeline", {{"launch", "fakesrc ! fakesink"}, {"state", "ready"}});
}

struct OverrunCase {
  const char* name;
  json::Value recovery;  // congestion_recovery before the overrun
  bool ignored;
  std::uint64_t count_after;
  json::Value remaining_after;  // the shedding window's remaining ms after the call
};

TEST(FlowFirstShedding, OverrunIsRecordedUnlessJustAfterAResync) {
  const json::Value held_recovery{{"active", true},
                                  {"waiting_for_queue_drain", false},
                                  {"last_resync_keyframe_ms_ago", 1000},
                                  {"recent_overruns_ms_ago", {500}},
                                  {"last_overrun_ms_ago", 500},
                                  {"flow_first_shedding_remaining_ms", 1000},
                                  {"flow_first_shedding_reason", "receiver_reported_stall"}};
  auto with = [&held_recovery](json::Value changes) {
    json::Value r = held_recovery;
    r.update(changes);
    return r;
  };
  const std::vector<OverrunCase> cases = {
      {"resync 1.0 s ago", held_recovery, true, 1, 1000},
      {"resync 1.2 s ago", with({{"last_resync_keyframe_ms_ago", 1200}}), false, 2, 3200},
      {"waiting for the drain", with({{"waiting_for_queue_drain", true}}), false, 2, 3200},
      {"recovery inactive", with({{"active", false}}), false, 2, 3200},
      {"overruns 8.5 s and 7 s old", {{"recent_overruns_ms_ago", {8500, 7000}}}, false, 2, 3200},
      {"an overrun exactly 8 s old stays", {{"recent_overruns_ms_ago", {8000}}}, false, 2, 3200},
      {"a longer window is not shortened",
       {{"flow_first_shedding_remaining_ms", 5000},
        {"flow_first_shedding_reason", "receiver_reported_stall"}},
       false,
       1,
       5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HookHarness h;
    start_pipeline(h);
    h.ok("test_native_state", {{"congestion_recovery", c.recovery}});
    auto report = h.fn_ok("evaluate_flow_first_shedding");
    EXPECT_EQ(report["recent_overrun_count"], c.count_after);
    EXPECT_EQ(report.value("ignored_during_resync_grace", false), c.ignored);
    auto after = recovery_view(h);
    EXPECT_EQ(after["recent_overrun_count"], c.count_after);
    EXPECT_EQ(after["flow_first_shedding_remaining_ms"], c.remaining_after);
    if (c.ignored) {
      EXPECT_EQ(report["resync_grace_ms"], 1200);
      EXPECT_EQ(report["last_resync_keyframe_ms_ago"], 1000);
      EXPECT_FALSE(report.contains("flow_first_shedding_remaining_ms"));
      EXPECT_EQ(after["last_overrun_ms_ago"], 500);
      EXPECT_EQ(after["flow_first_shedding_reason"], "receiver_reported_stall");
    } else {
      EXPECT_EQ(report["flow_first_shedding_remaining_ms"], c.remaining_after);
      EXPECT_EQ(report["flow_first_shedding_reason"], "rtp_output_queue_overrun");
      EXPECT_FALSE(report.contains("ignored_during_resync_grace"));
      EXPECT_EQ(after["last_overrun_ms_ago"], 0);
      EXPECT_EQ(after["flow_first_shedding_reason"], "rtp_output_queue_overrun");
    }
  }
}

TEST(FlowFirstShedding, ReportOfAFirstOverrunAndOfAPoisonedRecord) {
  HookHarness h;
  start_pipeline(h);
  h.ok("test_native_state", {{"congestion_recovery", {{"pending_resync_keyframe", true}}}});
  EXPECT_EQ(h.fn_ok("evaluate_flow_first_shedding"),
            json::Value({{"source", "rtp_queue_overrun"},
                         {"active", false},
                         {"entered", false},
                         {"rearmed", false},
                         {"waiting_for_queue_drain", false},
                         {"pending_resync_keyframe", true},
                         {"recent_overrun_count", 1},
                         {"trigger_window_ms", 8000},
                         {"trigger_overruns", 3},
                         {"flow_first_shedding_remaining_ms", 3200},
                         {"flow_first_shedding_reason", "rtp_output_queue_overrun"}}));
  // The window lasts 3.2 s from the overrun: 1 ms before its end it is open, at its end closed.
  h.ok("test_native_clock", {{"advance_ms", 3199}});
  EXPECT_EQ(recovery_view(h)["flow_first_shedding_remaining_ms"], 1);
  h.ok("test_native_clock", {{"advance_ms", 1}});
  EXPECT_TRUE(recovery_view(h)["flow_first_shedding_remaining_ms"].is_null());

  h.ok("test_native_state", {{"poison", {"congestion_recovery"}}});
  auto report = h.fn_ok("evaluate_flow_first_shedding");
  EXPECT_EQ(report["recovery_lock_error"], "poisoned lock: another task failed inside");
  EXPECT_EQ(report["source"], "rtp_queue_overrun");
}

// The snapshot the probe task hands over, with the fields the auto recovery reads.
json::Value critical_snapshot(json::Value width, json::Value height, json::Value target_fps) {
  json::Value issue = json::Value::object();
  if (!target_fps.is_null()) {
    issue["active_target_fps"] = target_fps;
  }
  return {
      {"receiver_issue_runtime", issue},
      {"bitrate_adaptation",
       {{"current_width", width}, {"current_height", height}, {"last_downshift_ms_ago", 9000}}}};
}

// A receiver-stall window 2 s long that the receiver-issue path opened after lowering the rate.
const json::Value kReceiverStallWindow{{"receiver_issue_reduced_framerate_applied", true},
                                       {"flow_first_shedding_remaining_ms", 2000},
                                       {"flow_first_shedding_reason", "receiver_reported_stall"}};

struct AutoCase {
  const char* name;
  json::Value snapshot;
  std::vector<std::string> reasons;
  json::Value recovery;          // congestion_recovery before
  json::Value last_auto_ms_ago;  // last_auto_recovery_at before
  bool acts;
};

TEST(SenderPathAutoRecovery, GatesOnStallLowResolutionTargetAndCooldown) {
  const std::vector<std::string> stall{"rtp_stall"};
  const std::vector<AutoCase> cases = {
      {"640x360 at 12 fps", critical_snapshot(640, 360, 12), stall, kReceiverStallWindow, nullptr,
       true},
      {"the encoded gap is a stall too",
       critical_snapshot(640, 360, 12),
       {"queue_pressure", "encoded_rtp_gap"},
       kReceiverStallWindow,
       nullptr,
       true},
      {"no stall reason",
       critical_snapshot(640, 360, 12),
       {"queue_pressure", "rtp_stall_x"},
       kReceiverStallWindow,
       nullptr,
       false},
      {"640x361", critical_snapshot(640, 361, 12), stall, kReceiverStallWindow, nullptr, false},
      {"1280x720", critical_snapshot(1280, 720, 12), stall, kReceiverStallWindow, nullptr, false},
      {"no pixels", critical_snapshot(0, 360, 12), stall, kReceiverStallWindow, nullptr, false},
      {"an area beyond 32 bits", critical_snapshot(65536, 65536, 12), stall, kReceiverStallWindow,
       nullptr, false},
      {"target 0", critical_snapshot(640, 360, 0), stall, kReceiverStallWindow, nullptr, false},
      {"no target", critical_snapshot(640, 360, nullptr), stall, kReceiverStallWindow, nullptr,
       false},
      {"a target given as a text", critical_snapshot(640, 360, "12"), stall, kReceiverStallWindow,
       nullptr, false},
      {"auto recovery 3999 ms ago", critical_snapshot(640, 360, 12), stall, kReceiverStallWindow,
       3999, false},
      {"auto recovery 4000 ms ago", critical_snapshot(640, 360, 12), stall, kReceiverStallWindow,
       4000, true},
      {"a receiver-stall window without a lowered frame rate stays",
       critical_snapshot(640, 360, 12),
       stall,
       {{"flow_first_shedding_remaining_ms", 2000},
        {"flow_first_shedding_reason", "receiver_reported_stall"}},
       nullptr,
       false},
      {"an overrun window stays",
       critical_snapshot(640, 360, 12),
       stall,
       {{"receiver_issue_escalated_framerate_applied", true},
        {"flow_first_shedding_remaining_ms", 2000},
        {"flow_first_shedding_reason", "rtp_output_queue_overrun"}},
       nullptr,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HookHarness h;
    start_pipeline(h);
    h.ok("test_native_state",
         {{"congestion_recovery", c.recovery}, {"last_auto_recovery_ms_ago", c.last_auto_ms_ago}});
    h.fn_ok("apply_sender_path_auto_recovery", {c.snapshot, c.reasons, 2, true});
    auto events = h.events_of("sender_path_critical_auto_recovery");
    ASSERT_EQ(events.size(), c.acts ? 1u : 0u);
    auto after = recovery_view(h);
    if (!c.acts) {
      EXPECT_EQ(after["flow_first_shedding_remaining_ms"], 2000);
      continue;
    }
    EXPECT_TRUE(after["flow_first_shedding_remaining_ms"].is_null());
    EXPECT_TRUE(after["flow_first_shedding_reason"].is_null());
    EXPECT_EQ(events[0]["message"], "Applied automatic sender-path recovery actions during "
                                    "low-resolution receiver recovery");
    EXPECT_EQ(events[0]["data"], json::Value({{"reasons", c.reasons},
                                              {"streak", 2},
                                              {"escalated_by_streak", true},
                                              {"low_res_receiver_recovery_mode", true},
                                              {"current_width", 640},
                                              {"current_height", 360},
                                              {"active_target_fps", 12},
                                              {"last_downshift_ms_ago", 9000},
                                              {"backoff_cooldown_ready", true},
                                              {"flow_first_relaxed",
                                               {{"cleared", true},
                                                {"previous_reason", "receiver_reported_stall"},
                                                {"previous_remaining_ms", 2000}}},
                                              // Without a connected peer there is no backoff.
                                              {"backoff", nullptr}}));
  }
}

TEST(SenderPathAutoRecovery, ActsOnceInFourSecondsAndOnlyWhenItDidSomething) {
  HookHarness h;
  start_pipeline(h);
  auto snapshot = critical_snapshot(640, 360, 12);
  auto tick = [&] {
    h.fn_ok("apply_sender_path_auto_recovery", {snapshot, {"rtp_stall"}, 1, false});
    return h.events_of("sender_path_critical_auto_recovery").size();
  };
  // Nothing to relax and no backoff: nothing recorded, and the cooldown not started.
  EXPECT_EQ(tick(), 0u);
  h.ok("test_native_state", {{"congestion_recovery", kReceiverStallWindow}});
  EXPECT_EQ(tick(), 1u);
  // Two qualifying ticks 3 s apart: only the first acts.
  h.ok("test_native_clock", {{"advance_ms", 3000}});
  h.ok("test_native_state", {{"congestion_recovery", kReceiverStallWindow}});
  EXPECT_EQ(tick(), 1u);
  EXPECT_EQ(recovery_view(h)["flow_first_shedding_remaining_ms"], 2000);
  h.ok("test_native_clock", {{"advance_ms", 1000}});
  EXPECT_EQ(tick(), 2u);
  EXPECT_TRUE(recovery_view(h)["flow_first_shedding_remaining_ms"].is_null());
}

// The locations of the "native-webrtc-debug" events until the backoff's downshift.
void await_downshift(HookHarness& h) {
  for (;;) {
    auto event = h.wait_event("native-webrtc-debug");
    if (!event.is_object() || event["location"] == "native_webrtc:bitrate_adaptation:downshift") {
      return;
    }
  }
}

TEST(FlowFirstShedding, PacedQueueOverrunsOpenTheWindowAndStepTheBitrateDown) {
  HookHarness h;
  // The pacer lets 64 kbit/s through a queue of 20 buffers behind a 2500 kbps encoder.
  h.ok("test_native_pipeline",
       {{"launch",
         "videotestsrc is-live=true pattern=ball ! video/x-raw,width=640,height=360,framerate=30/1"
         " ! x264enc name=selected_encoder bitrate=2500 tune=zerolatency speed-preset=ultrafast"
         " key-int-max=30 ! rtph264pay mtu=1200 ! queue name=rtp_output_queue"
         " max-size-buffers=20 max-size-bytes=0 max-size-time=0 ! fakesink sync=false"},
        {"state", "paused"}});
  h.fn_ok("reset_bitrate_adaptation", {2500, 2500, 640, 360, 640, 360, 2500});
  h.fn_ok("install_rtp_pacer_probe", {64000});
  h.fn_ok("wire_overrun_shedding");
  h.ok("test_native_pipeline", {{"state", "playing"}});
  await_downshift(h);
  h.ok("test_native_pipeline", {{"state", "ready"}});

  auto reports = h.fn_ok("overrun_reports");
  ASSERT_GE(reports.size(), 3u);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& recovery = reports[i]["recovery"];
    EXPECT_EQ(recovery["source"], "rtp_queue_overrun");
    EXPECT_EQ(recovery["recent_overrun_count"], i + 1);
    // The manual clock stands still: every overrun opens the same 3.2 s window.
    EXPECT_EQ(recovery["flow_first_shedding_remaining_ms"], 3200);
    EXPECT_EQ(reports[i]["backoff"].is_null(), i != 2);
  }
  const auto& backoff = reports[2]["backoff"];
  EXPECT_EQ(backoff["reason"], "rtp_queue_overrun");
  EXPECT_EQ(backoff["current_bitrate_kbps"], 2500);
  EXPECT_EQ(backoff["new_bitrate_kbps"], 1625);  // 65 % of 2500 kbps
  EXPECT_EQ(h.fn_ok("read_property_text", {"selected_encoder", "bitrate"}), "(guint) 1625");

  auto view = recovery_view(h);
  EXPECT_EQ(view["recent_overrun_count"], reports.size());
  EXPECT_EQ(view["last_overrun_ms_ago"], 0);
  EXPECT_EQ(view["flow_first_shedding_remaining_ms"], 3200);
  EXPECT_EQ(view["flow_first_shedding_reason"], "rtp_output_queue_overrun");
  auto group =
      h.fn_ok("build_sender_path_snapshot", {false, nullptr, nullptr})["bitrate_adaptation"];
  EXPECT_EQ(group["learned_ceiling_kbps"], 1625);
  EXPECT_EQ(group["last_downshift_ms_ago"], 0);
}

}  // namespace
}  // namespace velmora::native_webrtc
