// The runtime probe through the harness's hooks on the manual clock: the reasons and severity
// a sender runtime record gives, the streak and signatures over consecutive ticks, the
// verbose change detector, and the real task ticking on the state's clock.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

// The members the grading reads; a null argument leaves its member out.
struct Figures {
  json::Value encoded_kbps = 0;
  json::Value rtp_kbps = 0;
  json::Value avg_encoded_bytes = 0;
  json::Value last_rtp_ms_ago = 10;
  json::Value queue_bytes = 0;
  json::Value queue_buffers = 0;
  json::Value queue_time_ms = 0;
  bool recovery_active = false;
};

json::Value sender_runtime(const Figures& f) {
  return {{"sender_counters",
           {{"window",
             {{"encoded_kbps", f.encoded_kbps},
              {"rtp_kbps", f.rtp_kbps},
              {"avg_encoded_bytes_per_frame", f.avg_encoded_bytes}}},
            {"activity", {{"last_rtp_ms_ago", f.last_rtp_ms_ago}}}}},
          {"rtp_output_queue",
           {{"current_level_bytes", f.queue_bytes},
            {"current_level_buffers", f.queue_buffers},
            {"current_level_time_ms", f.queue_time_ms}}},
          {"congestion_recovery", {{"active", f.recovery_active}}}};
}

struct GradeCase {
  const char* name;
  Figures figures;
  std::vector<std::string> reasons;
  const char* severity;  // for a non-empty list
};

TEST(RuntimeProbeGrading, ReasonsAndSeverityFollowTheThresholds) {
  HookHarness h;
  const std::vector<GradeCase> cases = {
      {"clean", {}, {}, ""},
      {"900 over 250 kbps: gap 650, ratio 3.6",
       {.encoded_kbps = 900, .rtp_kbps = 250},
       {"encoded_rtp_gap"},
       "critical"},
      {"900 over 0.5 kbps: the ratio is not asked",
       {.encoded_kbps = 900, .rtp_kbps = 0.5},
       {"encoded_rtp_gap"},
       "critical"},
      {"1500 over 880 kbps: ratio 1.7", {.encoded_kbps = 1500, .rtp_kbps = 880}, {}, ""},
      {"32 buffers", {.queue_buffers = 32}, {"rtp_queue_backlog"}, "warning"},
      {"31 buffers", {.queue_buffers = 31}, {}, ""},
      {"96 buffers", {.queue_buffers = 96}, {"rtp_queue_backlog"}, "critical"},
      {"32768 bytes", {.queue_bytes = 32768}, {"rtp_queue_backlog"}, "warning"},
      {"98304 bytes", {.queue_bytes = 98304}, {"rtp_queue_backlog"}, "critical"},
      {"120 ms queued", {.queue_time_ms = 120}, {"rtp_queue_backlog"}, "warning"},
      {"360 ms queued", {.queue_time_ms = 360}, {"rtp_queue_backlog"}, "critical"},
      {"last RTP 119 ms ago", {.last_rtp_ms_ago = 119}, {}, ""},
      {"last RTP 120 ms ago", {.last_rtp_ms_ago = 120}, {"rtp_stall"}, "warning"},
      {"last RTP 300 ms ago", {.last_rtp_ms_ago = 300}, {"rtp_stall"}, "critical"},
      {"no RTP yet", {.last_rtp_ms_ago = nullptr}, {}, ""},
      {"49152-byte frames", {.avg_encoded_bytes = 49152}, {"large_encoded_frames"}, "warning"},
      {"49151-byte frames", {.avg_encoded_bytes = 49151}, {}, ""},
      {"98304-byte frames", {.avg_encoded_bytes = 98304}, {"large_encoded_frames"}, "critical"},
      {"recovery active", {.recovery_active = true}, {"recovery_active"}, "critical"},
      {"a negative level is no level", {.queue_bytes = -40000, .queue_time_ms = -200}, {}, ""},
      {"every reason, in order",
       {.encoded_kbps = 900,
        .rtp_kbps = 250,
        .avg_encoded_bytes = 50000,
        .last_rtp_ms_ago = 150,
        .queue_buffers = 40,
        .recovery_active = true},
       {"rtp_queue_backlog", "encoded_rtp_gap", "rtp_stall", "large_encoded_frames",
        "recovery_active"},
       "critical"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = sender_runtime(c.figures);
    EXPECT_EQ(h.fn_ok("collect_sender_path_reasons", {record}), json::Value(c.reasons));
    if (!c.reasons.empty()) {
      EXPECT_EQ(h.fn_ok("classify_sender_path_severity", {record, c.reasons}), c.severity);
    }
  }
  // Members of another type count as absent.
  EXPECT_EQ(h.fn_ok("collect_sender_path_reasons",
                    {{{"rtp_output_queue", {{"current_level_buffers", "96"}}},
                      {"congestion_recovery", {{"active", 1}}}}}),
            json::Value::array());
  EXPECT_EQ(h.fn_ok("collect_sender_path_reasons", {nullptr}), json::Value::array());
}

// A stalled low-resolution sender under a receiver frame-rate target: what the automatic
// recovery acts on, with the receiver-stall window it can lift.
json::Value stalled_record(int queue_bytes) {
  auto record = sender_runtime({.last_rtp_ms_ago = 150, .queue_bytes = queue_bytes});
  record["receiver_issue_runtime"] = {{"active_target_fps", 12}};
  record["bitrate_adaptation"] = {
      {"current_width", 640}, {"current_height", 360}, {"last_downshift_ms_ago", 9000}};
  return record;
}

const json::Value kReceiverStallWindow{{"receiver_issue_reduced_framerate_applied", true},
                                       {"flow_first_shedding_remaining_ms", 2000},
                                       {"flow_first_shedding_reason", "receiver_reported_stall"}};

TEST(RuntimeProbeStreak, AWarningTurnsCriticalOnItsSecondTickAndACleanTickResets) {
  HookHarness h;
  const auto warning = sender_runtime({.queue_buffers = 40});
  const auto busier = sender_runtime({.queue_buffers = 41});
  const auto other = sender_runtime({.last_rtp_ms_ago = 150});
  const auto clean = sender_runtime({});
  auto steps = h.fn_ok("runtime_probe_steps",
                       {{warning, busier, busier, clean, warning, other}, false, false});
  std::vector<int> streaks;
  for (const auto& step : steps) {
    streaks.push_back(step["anomaly_streak"].get<int>());
  }
  EXPECT_EQ(streaks, (std::vector<int>{1, 2, 3, 0, 1, 1}));
  EXPECT_TRUE(steps[3]["last_reasons_text"].is_null());

  auto warnings = h.events_of("sender_path_warning");
  auto criticals = h.events_of("sender_path_critical");
  // Tick 2 repeats tick 1's signature: nothing recorded for it.
  ASSERT_EQ(warnings.size(), 3u);
  ASSERT_EQ(criticals.size(), 1u);
  EXPECT_EQ(warnings[0]["message"], "Native WebRTC sender path anomaly detected");
  EXPECT_EQ(warnings[0]["data"], json::Value({{"severity", "warning"},
                                              {"streak", 1},
                                              {"escalated_by_streak", false},
                                              {"reasons", {"rtp_queue_backlog"}},
                                              {"sender_runtime", warning}}));
  EXPECT_EQ(criticals[0]["data"]["streak"], 2);
  EXPECT_EQ(criticals[0]["data"]["escalated_by_streak"], true);
  EXPECT_EQ(criticals[0]["data"]["sender_runtime"], busier);
  EXPECT_EQ(warnings[2]["data"]["reasons"], json::Value({"rtp_stall"}));
}

TEST(RuntimeProbeStreak, ARepeatedCriticalSignatureRecordsNothingButStillRecovers) {
  HookHarness h;
  h.ok("test_native_pipeline", {{"launch", "fakesrc ! fakesink"}, {"state", "ready"}});
  // Each tick finds a fresh receiver-stall window; the recovery's own 4 s gate passes between.
  h.ok("test_native_state", {{"congestion_recovery", kReceiverStallWindow}});
  const auto stalled = stalled_record(0);
  h.fn_ok("runtime_probe_steps", {{stalled}, false, true});
  ASSERT_EQ(h.events_of("sender_path_critical").size(), 0u);  // a stall alone is a warning
  h.ok("test_native_clock", {{"advance_ms", 4000}});
  h.ok("test_native_state", {{"congestion_recovery", kReceiverStallWindow}});
  h.fn_ok("runtime_probe_steps", {{stalled, stalled}, false, true});
  // The second tick of that run is critical by streak; its repetition records nothing.
  auto criticals = h.events_of("sender_path_critical");
  ASSERT_EQ(criticals.size(), 1u);
  EXPECT_EQ(h.events_of("sender_path_critical_auto_recovery").size(), 1u);
  h.ok("test_native_clock", {{"advance_ms", 4000}});
  h.ok("test_native_state", {{"congestion_recovery", kReceiverStallWindow}});
  const auto critical = stalled_record(98304);
  h.fn_ok("runtime_probe_steps", {{critical, critical}, false, true});
  // A fresh task records its first tick whatever came before; the second repeats it.
  EXPECT_EQ(h.events_of("sender_path_critical").size(), 2u);
  auto recoveries = h.events_of("sender_path_critical_auto_recovery");
  ASSERT_EQ(recoveries.size(), 2u);
  EXPECT_EQ(recoveries[1]["data"]["streak"], 1);
}

TEST(RuntimeProbeFlowDetector, AnUnchangedRecordIsStableOnceAtItsThirdRepeat) {
  HookHarness h;
  const auto a = sender_runtime({.encoded_kbps = 300, .rtp_kbps = 300});
  const auto b = sender_runtime({.encoded_kbps = 310, .rtp_kbps = 310});
  auto steps = h.fn_ok("runtime_probe_steps", {{a, a, a, a, a, b, b, b, b}, true, false});
  std::vector<int> unchanged;
  for (const auto& step : steps) {
    unchanged.push_back(step["unchanged_flow_count"].get<int>());
  }
  EXPECT_EQ(unchanged, (std::vector<int>{0, 1, 2, 3, 4, 0, 1, 2, 3}));
  auto probes = h.events_of("sender_flow_probe");
  auto stable = h.events_of("sender_flow_stable");
  ASSERT_EQ(probes.size(), 2u);
  ASSERT_EQ(stable.size(), 2u);
  EXPECT_EQ(probes[0]["message"], "Native WebRTC sender flow probe");
  EXPECT_EQ(stable[0]["message"], "Native WebRTC sender flow unchanged for multiple probes");
  EXPECT_EQ(stable[1]["data"], b);
  // Without verbose logs the detector stays off.
  auto quiet = h.fn_ok("runtime_probe_steps", {{a, a, a, a}, false, false});
  EXPECT_EQ(quiet[3]["unchanged_flow_count"], 0);
  EXPECT_EQ(h.events_of("sender_flow_probe").size(), 2u);
}

std::size_t count_of(HookHarness& h, const std::string& stage) {
  return h.events_of(stage).size();
}

// Waits until `n` events of the stage are recorded: the task runs on a worker of its own.
bool wait_for(HookHarness& h, const std::string& stage, std::size_t n) {
  for (int i = 0; i < 500; ++i) {
    if (count_of(h, stage) >= n) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Time for a task that should not tick to show that it would have.
void settle() {
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

const char* const kWithWebrtcbin = "videotestsrc is-live=true ! fakesink webrtcbin name=webrtc";

TEST(RuntimeProbeTask, TicksEvery2000MsOnTheStateClockAndCatchesUpOnMissedTicks) {
  HookHarness h;
  h.ok("test_native_pipeline", {{"launch", kWithWebrtcbin}});
  h.fn_ok("reset_session_record", {"s-1", testing::sample_config()});
  h.fn_ok("spawn_native_webrtc_task", {"s-1", false});
  // The first probe runs at once.
  ASSERT_TRUE(wait_for(h, "runtime_probe", 1));
  ASSERT_TRUE(wait_for(h, "sender_path_periodic", 1));
  auto probe = h.events_of("runtime_probe")[0];
  EXPECT_EQ(probe["message"], "Native WebRTC runtime probe");
  EXPECT_EQ(probe["data"]["webrtc_signaling_state"].get<std::string>().rfind(
                "(GstWebRTCSignalingState) ", 0),
            0u);
  EXPECT_EQ(probe["data"]["sender_runtime"], h.events_of("sender_path_periodic")[0]["data"]);

  // A changed counter makes the next runtime record differ from the last one.
  h.ok("test_native_state", {{"counters", testing::flow_snapshot({{"preenc_frames", 1}})}});
  h.ok("test_native_clock", {{"advance_ms", 1999}});
  settle();
  EXPECT_EQ(count_of(h, "runtime_probe"), 1u);
  h.ok("test_native_clock", {{"advance_ms", 1}});
  ASSERT_TRUE(wait_for(h, "runtime_probe", 2));

  // Ticks 2 to 6 come back to back; 3 and 6 are periodic and ask for statistics.
  h.ok("test_native_clock", {{"advance_ms", 10000}});
  ASSERT_TRUE(wait_for(h, "sender_path_periodic", 3));
  ASSERT_TRUE(wait_for(h, "runtime_stats_sample", 3));
  settle();
  EXPECT_EQ(count_of(h, "sender_path_periodic"), 3u);
  EXPECT_EQ(count_of(h, "runtime_stats_sample"), 3u);
  const std::size_t probes = count_of(h, "runtime_probe");
  EXPECT_EQ(h.events_of("sender_path_periodic")[0]["message"],
            "Native WebRTC sender path periodic telemetry");

  // Another session ends the task at its next tick.
  h.ok("test_native_state", {{"session_id", "s-2"}});
  h.ok("test_native_state", {{"counters", testing::flow_snapshot({{"preenc_frames", 2}})}});
  h.ok("test_native_clock", {{"advance_ms", 6000}});
  settle();
  EXPECT_EQ(count_of(h, "sender_path_periodic"), 3u);
  EXPECT_EQ(count_of(h, "runtime_probe"), probes);
}

TEST(RuntimeProbeTask, TicksWithoutWebrtcbinLeaveNoTraceAndShiftTheCadence) {
  HookHarness h;
  h.ok("test_native_pipeline", {{"launch", "videotestsrc is-live=true ! fakesink"}});
  h.fn_ok("reset_session_record", {"s-1", testing::sample_config()});
  h.fn_ok("spawn_native_webrtc_task", {"s-1", false});
  h.ok("test_native_clock", {{"advance_ms", 4000}});
  settle();
  EXPECT_EQ(count_of(h, "runtime_probe"), 0u);
  h.ok("test_native_pipeline", {{"launch", kWithWebrtcbin}});
  h.ok("test_native_clock", {{"advance_ms", 2000}});
  ASSERT_TRUE(wait_for(h, "sender_path_periodic", 1));
  // The first probe that found webrtcbin was tick 0, so the third after it is periodic.
  h.ok("test_native_clock", {{"advance_ms", 4000}});
  settle();
  EXPECT_EQ(count_of(h, "sender_path_periodic"), 1u);
  h.ok("test_native_clock", {{"advance_ms", 2000}});
  EXPECT_TRUE(wait_for(h, "sender_path_periodic", 2));
}

}  // namespace
}  // namespace velmora::native_webrtc
