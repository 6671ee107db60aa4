// The sender congestion recovery through the harness's hooks on the manual clock: short
// scripts of monitor ticks over an RTP output queue held full (undrained) or flushed
// (drained), with the caps filters and an encoder stand-in beside it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"
#include "tests/native_webrtc/layout_log.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

// The RTP output queue takes 2000-byte buffers at 100 a second and passes them on at once
// (drained) until the gate behind it takes half a second a buffer; then it fills to twenty
// (undrained). The encoder stand-in is fed, so a keyframe request reaches it.
constexpr const char* kSenderPath =
    "fakesrc sizetype=fixed filltype=zero sizemax=2000 ! identity sleep-time=10000 ! "
    "queue name=rtp_output_queue max-size-buffers=20 max-size-bytes=0 max-size-time=0 "
    "leaky=downstream ! identity name=rtp_gate ! fakesink sync=false async=false "
    "videotestsrc is-live=true ! video/x-raw,width=64,height=64,framerate=10/1 ! "
    "identity name=selected_encoder ! fakesink sync=false async=false "
    "capsfilter name=capture_rate_caps caps=video/x-raw,framerate=30/1 "
    "capsfilter name=preencode_rate_caps caps=video/x-raw,framerate=30/1";

class Episode {
public:
  explicit Episode(int fps, const char* launch = kSenderPath) {
    auto config = testing::sample_config();
    config["framerate"] = fps;
    config["capture_backend"] = "gdi";
    h.ok("test_native_state", {{"config", config}});
    h.ok("test_native_pipeline", {{"launch", launch}});
  }

  void drained() {
    h.fn_ok("set_uint_property", {"rtp_gate", "sleep-time", 0});
    wait_level([](std::int64_t buffers) { return buffers <= 1; });
  }

  void undrained() {
    h.fn_ok("set_uint_property", {"rtp_gate", "sleep-time", 500000});
    wait_level([](std::int64_t buffers) { return buffers >= 20; });
  }

  void advance(int ms) { h.ok("test_native_clock", {{"advance_ms", ms}}); }

  // Overrun ages in milliseconds; the latest one is the last overrun.
  void overruns(const std::vector<int>& ages) {
    json::Value list = json::Value::array();
    for (int age : ages) {
      list.push_back(age);
    }
    h.ok("test_native_state",
         {{"congestion_recovery",
           {{"recent_overruns_ms_ago", list},
            {"last_overrun_ms_ago",
             ages.empty() ? json::Value(nullptr) : json::Value(ages.back())}}}});
  }

  void recovery(json::Value keys) { h.ok("test_native_state", {{"congestion_recovery", keys}}); }

  // One tick over two snapshots 2 s apart: RTP flowing, or (stall) frames without RTP.
  json::Value tick(bool stall = false) {
    auto now = h.ok("test_native_clock")["wall_ms"].get<std::uint64_t>();
    json::Value previous = snapshot(100, 500, now - 2500, now - 2000);
    json::Value current = snapshot(160, stall ? 500 : 800, stall ? now - 2500 : now, now);
    return h.fn("run_native_webrtc_monitor", {current, previous});
  }

  void tick_ok(bool stall = false) {
    auto answer = tick(stall);
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  }

  // The recent events' stages since the last call, in order.
  std::vector<std::string> stages() {
    std::vector<std::string> out;
    auto events = h.snapshot()["recent_events"];
    for (std::size_t i = seen_; i < events.size(); ++i) {
      out.push_back(events[i]["stage"].get<std::string>());
    }
    seen_ = events.size();
    return out;
  }

  // The data of the last recent event of that stage.
  json::Value last(const std::string& stage) {
    auto events = h.snapshot()["recent_events"];
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if ((*it)["stage"] == stage) {
        return (*it)["data"];
      }
    }
    ADD_FAILURE() << "no event " << stage;
    return nullptr;
  }

  // The "native-webrtc-debug" events sent so far, in order (a marker closes the list).
  std::vector<json::Value> debug_events() {
    h.fn_ok("emit_native_webrtc_debug", {"T", "test:marker", "marker", nullptr});
    std::vector<json::Value> out;
    for (;;) {
      auto event = h.wait_event("native-webrtc-debug");
      if (!event.is_object() || event["location"] == "test:marker") {
        return out;
      }
      out.push_back(event);
    }
  }

  std::vector<std::string> debug_locations() {
    std::vector<std::string> out;
    for (const auto& e : debug_events()) {
      out.push_back(e["location"].get<std::string>());
    }
    return out;
  }

  json::Value record() {
    return h.fn_ok("build_sender_path_snapshot", {false, nullptr, nullptr})["congestion_recovery"];
  }

  HookHarness h;

private:
  template <class Reached>
  void wait_level(Reached reached) {
    auto level = [this] {
      return h.fn_ok("read_numeric_property", {"rtp_output_queue", "current-level-buffers"})
          .get<std::int64_t>();
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!reached(level()) && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_TRUE(reached(level())) << level();
  }

  static json::Value
  snapshot(std::uint64_t preenc, std::uint64_t rtp, std::uint64_t last_rtp_at, std::uint64_t at) {
    return {{"preenc_frames", preenc},
            {"preenc_bytes", preenc * 1000},
            {"encoded_frames", preenc},
            {"encoded_bytes", preenc * 300},
            {"rtp_buffers", rtp},
            {"rtp_bytes", rtp * 1100},
            {"last_preenc_at_ms", at},
            {"last_encoded_at_ms", at},
            {"last_rtp_at_ms", last_rtp_at},
            {"captured_at_ms", at}};
  }

  std::size_t seen_ = 0;
};

using Stages = std::vector<std::string>;

TEST(CongestionRecovery, EntryNeedsConfirmedOverrunsOrAStall) {
  struct Case {
    const char* what;
    std::vector<int> overruns;
    bool undrained;
    bool stall;
    const char* source;  // null: no entry
  };

  const std::vector<Case> cases{
      {"three overruns, drained", {6000, 4000, 2000}, false, false, nullptr},
      {"three overruns, undrained", {6000, 4000, 2000}, true, false, "rtp_queue_overrun"},
      {"a stall without overruns", {}, true, true, "sender_flow_stall"},
      {"two overruns, undrained", {4000, 2000}, true, false, nullptr},
      {"the oldest exactly 8.000 s old", {8000, 4000, 2000}, true, false, "rtp_queue_overrun"},
      {"the oldest 8.001 s old", {8001, 4000, 2000}, true, false, nullptr},
      {"the latest 2.500 s old", {6000, 4000, 2500}, true, false, "rtp_queue_overrun"},
      {"the latest 2.501 s old", {6000, 4000, 2501}, true, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Episode e(12);
    if (c.undrained) {
      e.undrained();
    }
    e.overruns(c.overruns);
    e.tick_ok(c.stall);
    if (c.source == nullptr) {
      EXPECT_EQ(e.stages(), Stages{"bitrate_adaptation_minute_telemetry"});
      EXPECT_EQ(e.record()["active"], false);
      continue;
    }
    EXPECT_EQ(e.stages(), (Stages{"congestion_recovery_entered", "congestion_recovery_status",
                                  "bitrate_adaptation_minute_telemetry"}));
    auto entered = e.last("congestion_recovery_entered");
    EXPECT_EQ(entered["source"], c.source);
    EXPECT_EQ(entered["queue_buffers"], 20);
    EXPECT_EQ(entered["recovery"], json::Value({{"active", true},
                                                {"waiting_for_queue_drain", true},
                                                {"pending_resync_keyframe", true},
                                                {"recent_overrun_count", c.overruns.size()},
                                                {"trigger_window_ms", 8000},
                                                {"trigger_overruns", 3}}));
    EXPECT_EQ(entered["sender"]["rtp_buffers_delta"], c.stall ? 0 : 300);
    EXPECT_EQ(entered["sender"]["preenc_frames_delta"], 60);
    EXPECT_EQ(entered["sender"]["window"]["interval_ms"], 2000);
    auto messages = e.h.snapshot()["recent_events"];
    EXPECT_EQ(messages[0]["message"],
              c.stall ? "Entered sender congestion recovery mode after sender flow stall was "
                        "detected before RTP overrun"
                      : "Entered sender congestion recovery mode after repeated RTP queue overruns "
                        "were confirmed by runtime probe");
    auto status = e.last("congestion_recovery_status");
    EXPECT_EQ(status["reason"], "waiting_for_queue_drain");
    EXPECT_EQ(status["runtime"]["recent_overrun_count"], c.overruns.size());
    EXPECT_EQ(status["runtime"]["bitrate_kbps"], 4000);
  }
}

// Entry at 30 fps with the caps lowered, the drain count restarted by an undrained tick, the
// resync, the hold and the exit with its restore and its exported snapshot.
TEST(CongestionRecovery, FullEpisodeWithRestoreAndExport) {
  Episode e(30);
  e.undrained();
  e.overruns({3000, 2000, 1000});
  e.tick_ok();  // t = 0: entry
  EXPECT_EQ(e.stages(), (Stages{"congestion_recovery_entered", "congestion_recovery_status",
                                "congestion_recovery_framerate_reduced",
                                "bitrate_adaptation_minute_telemetry"}));
  auto reduced = e.last("congestion_recovery_framerate_reduced");
  EXPECT_EQ(reduced["capture"], json::Value({{"caps", "video/x-raw,framerate=12/1"},
                                             {"capture_backend", "gdi"},
                                             {"reason", "congestion_recovery_enter"},
                                             {"target_fps", 12}}));
  EXPECT_EQ(reduced["preencode"], json::Value({{"caps", "video/x-raw,framerate=12/1"},
                                               {"reason", "congestion_recovery_enter"},
                                               {"target_fps", 12}}));
  EXPECT_EQ(e.debug_locations(), (Stages{"native_webrtc:congestion_recovery:entered",
                                         "native_webrtc:congestion_recovery:status",
                                         "native_webrtc:bitrate_adaptation:minute_telemetry"}));
  EXPECT_EQ(e.record()["reduced_framerate_applied"], true);

  e.drained();
  e.advance(2000);
  e.tick_ok();  // t = 2: one drained tick
  EXPECT_EQ(e.record()["drain_stable_ticks"], 1);
  e.undrained();
  e.advance(2000);
  e.tick_ok();  // t = 4: undrained, the count starts again
  EXPECT_EQ(e.record()["drain_stable_ticks"], 0);
  e.drained();
  e.advance(2000);
  e.tick_ok();  // t = 6: status (every third tick), count 1
  EXPECT_EQ(e.stages(), Stages{"congestion_recovery_status"});
  EXPECT_EQ(e.last("congestion_recovery_status")["reason"], "queue_drained_waiting_stable_ticks");
  e.advance(2000);
  e.tick_ok();  // t = 8: count 2, resync
  EXPECT_EQ(e.stages(), Stages{"congestion_recovery_resync"});
  auto resync = e.last("congestion_recovery_resync");
  EXPECT_EQ(resync["keyframe_request"]["request_source"], "recovery_resync");
  EXPECT_EQ(resync["keyframe_request"]["target"], "selected_encoder_sink_downstream");
  auto debug = e.debug_events();
  ASSERT_EQ(debug.size(), 2U);
  EXPECT_EQ(debug[0]["location"], "native_webrtc:congestion_recovery:status");
  EXPECT_EQ(debug[1]["location"], "native_webrtc:congestion_recovery:resync");
  EXPECT_EQ(debug[1]["hypothesisId"], "B");
  EXPECT_EQ(debug[1]["msg"], "[DEBUG] native webrtc recovery resync requested");
  EXPECT_EQ(debug[1]["data"]["entered_ms_ago"], 8000);
  EXPECT_EQ(debug[1]["data"]["reduced_framerate_applied"], true);
  EXPECT_EQ(debug[1]["data"]["escalated_framerate_applied"], false);
  EXPECT_EQ(debug[1]["data"]["recent_overrun_count"], 0);  // pruned by now
  EXPECT_EQ(debug[1]["data"]["keyframe_request"], resync["keyframe_request"]);
  auto holding = e.record();
  EXPECT_EQ(holding["waiting_for_queue_drain"], false);
  EXPECT_EQ(holding["last_resync_keyframe_ms_ago"], 0);

  for (int t = 10; t <= 14; t += 2) {
    e.advance(2000);
    e.tick_ok();
  }
  // t = 12 brought a status; 6 s after the keyframe the recovery still holds.
  EXPECT_EQ(e.stages(), Stages{"congestion_recovery_status"});
  auto status = e.last("congestion_recovery_status");
  EXPECT_EQ(status["reason"], "holding_after_resync");
  EXPECT_EQ(status["recovery"]["hold_reference"], "last_resync_keyframe_at");
  EXPECT_EQ(status["recovery"]["hold_remaining_ms"], 4000);
  EXPECT_EQ(status["runtime"]["capture_rate_caps"]["framerate_fps"], 12);
  EXPECT_TRUE(e.record()["active"].get<bool>());

  e.advance(2000);
  e.tick_ok();  // t = 16: 8 s after the keyframe with a drained queue
  EXPECT_EQ(e.stages(),
            (Stages{"congestion_recovery_framerate_restored", "congestion_recovery_exited"}));
  auto restored = e.last("congestion_recovery_framerate_restored");
  EXPECT_EQ(restored["capture"]["caps"], "video/x-raw,framerate=30/1");
  EXPECT_EQ(restored["capture"]["reason"], "congestion_recovery_exit");
  EXPECT_EQ(restored["preencode"]["target_fps"], 30);
  // A drained queue may hold the one buffer in passage when the level is read.
  auto exited = e.last("congestion_recovery_exited");
  EXPECT_LE(exited["queue_buffers"].get<std::int64_t>(), 1) << exited.dump();
  exited["queue_buffers"] = 0;
  EXPECT_EQ(exited, json::Value({{"reason", "stable_after_recovery"},
                                 {"queue_time_ns", 0},
                                 {"queue_buffers", 0},
                                 {"hold_ms", 8000},
                                 {"hold_reference", "last_resync_keyframe_at"}}));
  EXPECT_EQ(e.debug_locations(), (Stages{"native_webrtc:congestion_recovery:status",
                                         "native_webrtc:congestion_recovery:exited"}));
  auto after = e.record();
  EXPECT_EQ(after["active"], false);
  EXPECT_EQ(after["reduced_framerate_applied"], false);
  EXPECT_EQ(after["last_exited_ms_ago"], 0);

  auto logs = e.h.dir() / "tv.zuno.velmora.cast.pc" / "logs";
  EXPECT_TRUE(std::filesystem::exists(logs / "native_webrtc_debug_snapshot_latest.json"));
  int stamped = 0;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    stamped +=
        entry.path().filename().string().starts_with("native_webrtc_debug_snapshot_recovery_exit_")
            ? 1
            : 0;
  }
  EXPECT_EQ(stamped, 1);
  EXPECT_NE(testing::harness_log_text(e.h.dir()).find(
                "[Native WebRTC] Sender congestion recovery mode exited after queue drain "
                "stabilized"),
            std::string::npos);

  // Idle again: a quiet tick records nothing.
  e.advance(2000);
  e.tick_ok();
  EXPECT_EQ(e.stages(), Stages{});
}

// Holding: a recent overrun re-arms only with an undrained queue; a stall re-arms as well.
TEST(CongestionRecovery, RearmOnlyWhenUndrained) {
  Episode e(12);
  e.recovery({{"active", true},
              {"waiting_for_queue_drain", false},
              {"last_resync_keyframe_ms_ago", 1000},
              {"last_status_ms_ago", 0}});
  e.overruns({500});
  e.tick_ok();
  EXPECT_EQ(e.stages(), Stages{"bitrate_adaptation_minute_telemetry"});
  EXPECT_EQ(e.record()["waiting_for_queue_drain"], false);

  e.undrained();
  e.overruns({500});
  e.advance(2000);
  e.tick_ok();
  EXPECT_EQ(e.stages(), Stages{"congestion_recovery_rearmed"});
  EXPECT_EQ(e.h.snapshot()["recent_events"].back()["message"],
            "Re-armed sender congestion recovery because recent RTP overrun coincided with "
            "non-drained sender queue");
  auto rearmed = e.record();
  EXPECT_EQ(rearmed["waiting_for_queue_drain"], true);
  EXPECT_EQ(rearmed["pending_resync_keyframe"], true);
  EXPECT_EQ(e.debug_locations(), (Stages{"native_webrtc:bitrate_adaptation:minute_telemetry",
                                         "native_webrtc:congestion_recovery:rearmed"}));

  // Draining: neither an overrun nor a stall re-arms.
  e.overruns({0});
  e.advance(2000);
  e.tick_ok(true);
  EXPECT_EQ(e.stages(), Stages{});

  e.recovery({{"waiting_for_queue_drain", false}, {"pending_resync_keyframe", false}});
  e.advance(2000);
  e.tick_ok(true);
  EXPECT_EQ(e.stages(), (Stages{"congestion_recovery_rearmed", "congestion_recovery_status"}));
  EXPECT_EQ(e.last("congestion_recovery_rearmed")["source"], "sender_flow_stall");
}

TEST(CongestionRecovery, EscalationAfterFifteenSecondsWithOverruns) {
  struct Case {
    const char* what;
    int fps;
    std::vector<int> overruns;  // at the 15 s tick
    bool escalates;
  };

  const std::vector<Case> cases{
      {"reduced, two overruns", 30, {3000, 1000}, true},
      {"reduced, one overrun", 30, {1000}, false},
      {"never reduced at 12 fps", 12, {3000, 1000}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Episode e(c.fps);
    e.undrained();
    e.overruns({3000, 2000, 1000});
    e.tick_ok();
    e.stages();
    e.overruns(c.overruns);
    e.advance(14999);
    e.tick_ok();
    EXPECT_EQ(e.stages(), Stages{"congestion_recovery_status"});
    e.overruns(c.overruns);
    e.advance(1);
    e.tick_ok();
    if (!c.escalates) {
      EXPECT_EQ(e.stages(), Stages{});
      EXPECT_EQ(e.record()["escalated_framerate_applied"], false);
      continue;
    }
    EXPECT_EQ(e.stages(), Stages{"congestion_recovery_framerate_escalated"});
    auto escalated = e.last("congestion_recovery_framerate_escalated");
    EXPECT_EQ(escalated["target_fps"], 8);
    EXPECT_EQ(escalated["escalation_after_ms"], 15000);
    EXPECT_EQ(escalated["capture"]["caps"], "video/x-raw,framerate=8/1");
    EXPECT_EQ(escalated["capture"]["reason"], "congestion_recovery_escalation");
    EXPECT_EQ(escalated["preencode"]["caps"], "video/x-raw,framerate=8/1");
    EXPECT_EQ(e.record()["escalated_framerate_applied"], true);
  }
}

// At 12 fps nothing is lowered, so the exit restores nothing.
TEST(CongestionRecovery, NoCapsChangeAtTwelveFps) {
  Episode e(12);
  e.undrained();
  e.overruns({3000, 2000, 1000});
  e.tick_ok();
  e.drained();
  for (int t = 2; t <= 12; t += 2) {
    e.advance(2000);
    e.tick_ok();
  }
  auto stages = e.stages();
  EXPECT_EQ(stages.back(), "congestion_recovery_exited");
  for (const auto& stage : stages) {
    EXPECT_EQ(stage.find("framerate"), std::string::npos) << stage;
  }
}

TEST(CongestionRecovery, RestoreHonoursTheReceiverIssueLevel) {
  struct Case {
    const char* flag;
    const char* caps;
  };

  const std::vector<Case> cases{
      {"receiver_issue_escalated_framerate_applied", "video/x-raw,framerate=8/1"},
      {"receiver_issue_reduced_framerate_applied", "video/x-raw,framerate=12/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    Episode e(30);
    e.recovery({{"active", true},
                {"waiting_for_queue_drain", false},
                {"reduced_framerate_applied", true},
                {"last_resync_keyframe_ms_ago", 8000},
                {c.flag, true}});
    e.tick_ok();
    EXPECT_EQ(e.last("congestion_recovery_framerate_restored")["capture"]["caps"], c.caps);
  }
}

// The hold waits for a reference time: without one the recovery stays Holding.
TEST(CongestionRecovery, HoldingWithoutReferenceStaysHolding) {
  Episode e(30);
  e.recovery({{"active", true}, {"waiting_for_queue_drain", false}});
  e.advance(60000);
  e.tick_ok();
  EXPECT_EQ(e.stages(),
            (Stages{"congestion_recovery_status", "congestion_recovery_framerate_reduced",
                    "bitrate_adaptation_minute_telemetry"}));
  auto status = e.last("congestion_recovery_status");
  EXPECT_EQ(status["reason"], "ready_to_exit_on_next_tick");
  EXPECT_EQ(status["recovery"]["hold_reference"], "last_overrun_at");
  EXPECT_TRUE(status["recovery"]["hold_remaining_ms"].is_null());
  EXPECT_TRUE(status["recovery"]["entered_ms_ago"].is_null());
  e.advance(60000);
  e.tick_ok();
  EXPECT_TRUE(e.record()["active"].get<bool>());
}

// A restore whose capture step fails leaves a warning with the reason and nothing else.
TEST(CongestionRecovery, FailedRestoreIsLogged) {
  Episode e(30, "queue name=rtp_output_queue capsfilter name=preencode_rate_caps "
                "identity name=selected_encoder");
  e.recovery({{"active", true},
              {"waiting_for_queue_drain", false},
              {"reduced_framerate_applied", true},
              {"last_resync_keyframe_ms_ago", 8000}});
  e.tick_ok();
  EXPECT_EQ(e.stages(), (Stages{"congestion_recovery_status", "congestion_recovery_exited",
                                "bitrate_adaptation_minute_telemetry"}));
  EXPECT_NE(testing::harness_log_text(e.h.dir()).find(
                "[Native WebRTC] Failed to restore capture framerate to 30 fps "
                "(congestion_recovery_exit): capture_rate_caps element not found"),
            std::string::npos);
}

TEST(CongestionRecovery, ReduceFailureIsRecordedAndRetried) {
  Episode e(30, "queue name=rtp_output_queue identity name=selected_encoder");
  e.recovery({{"active", true},
              {"waiting_for_queue_drain", true},
              {"pending_resync_keyframe", true},
              {"last_status_ms_ago", 0}});
  e.tick_ok();
  EXPECT_EQ(e.stages(), (Stages{"congestion_recovery_framerate_reduce_failed",
                                "bitrate_adaptation_minute_telemetry"}));
  EXPECT_EQ(e.last("congestion_recovery_framerate_reduce_failed"),
            json::Value({{"target_fps", 12}, {"error", "capture_rate_caps element not found"}}));
  // The flag stayed unset: the next tick tries again.
  e.tick_ok();
  EXPECT_EQ(e.stages(),
            (Stages{"congestion_recovery_framerate_reduce_failed", "congestion_recovery_resync"}));
}

// A poisoned recovery lock (the decision) or bitrate-adaptation lock (the probe-up) ends the
// tick with a failure; the process goes on.
TEST(CongestionRecovery, PoisonedLocksFailTheTick) {
  for (const char* member : {"congestion_recovery", "bitrate_adaptation"}) {
    SCOPED_TRACE(member);
    Episode e(30);
    e.h.ok("test_native_state",
           {{"bitrate_adaptation", {{"max_allowed_bitrate_kbps", 6000}}}, {"poison", {member}}});
    auto answer = e.tick();
    EXPECT_EQ(answer["ok"], false);
    EXPECT_NE(answer["error"].get<std::string>().find("poisoned lock: another task failed inside"),
              std::string::npos);
    EXPECT_NE(
        testing::harness_log_text(e.h.dir()).find("[Native WebRTC] runtime probe tick failed"),
        std::string::npos);
    EXPECT_TRUE(e.h.ok("test_native_clock").contains("wall_ms"));
  }
}

// The exit tick goes on to the probe-up (here ineligible without a peer, so it ends the stable
// window) and to the telemetry.
TEST(Monitor, ExitTickContinuesWithProbeUpAndTelemetry) {
  Episode e(12);
  e.recovery({{"active", true},
              {"waiting_for_queue_drain", false},
              {"last_resync_keyframe_ms_ago", 8000},
              {"last_status_ms_ago", 0}});
  e.h.ok("test_native_state", {{"bitrate_adaptation",
                                {{"max_allowed_bitrate_kbps", 6000},
                                 {"learned_ceiling_kbps", 2000},
                                 {"stable_for_ms", 5000}}}});
  e.tick_ok();
  EXPECT_EQ(e.stages(),
            (Stages{"congestion_recovery_exited", "bitrate_adaptation_minute_telemetry"}));
  auto group =
      e.h.fn_ok("build_sender_path_snapshot", {false, nullptr, nullptr})["bitrate_adaptation"];
  EXPECT_TRUE(group["stable_for_ms"].is_null());
}

TEST(Monitor, NoRtpOutputQueueIsANoOp) {
  Episode e(30, "capsfilter name=capture_rate_caps identity name=selected_encoder");
  e.recovery({{"active", true}, {"waiting_for_queue_drain", false}});
  e.tick_ok(true);
  EXPECT_EQ(e.stages(), Stages{});
  EXPECT_EQ(e.debug_locations(), Stages{});
}

}  // namespace
}  // namespace velmora::native_webrtc
