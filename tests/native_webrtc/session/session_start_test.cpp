// The session start and the answer, candidate and stop commands through the harness, capturing
// the Xvfb screen: refusals that leave the gate free, a whole start's records, exports, events
// and log lines, and the commands around a running or starting session.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "records/json/value.h"
#include "tests/fakes/private_pulse.h"
#include "tests/native_webrtc/hook_harness.h"
#include "tests/native_webrtc/layout_log.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

// A gdi capture of the Xvfb screen with x264enc; `given` overrides keys.
json::Value config(const json::Value& given = json::Value::object()) {
  json::Value c = testing::sample_config();
  c["source_id"] = nullptr;
  c["bitrate_kbps"] = 2500;
  c["capture_backend"] = "gdi";
  c.update(given);
  return c;
}

json::Value start(HookHarness& h, const json::Value& c) {
  return h.call("start_native_webrtc", {{"config", c}});
}

std::string error_of(const json::Value& answer) {
  return answer.value("error", std::string("(no error)"));
}

std::vector<std::string> stages(const json::Value& record) {
  std::vector<std::string> out;
  for (const auto& event : record["recent_events"]) {
    out.push_back(event["stage"].get<std::string>());
  }
  return out;
}

// True when `wanted` appears in `all` in this order, other entries allowed between.
bool in_order(const std::vector<std::string>& all, const std::vector<std::string>& wanted) {
  auto at = all.begin();
  for (const auto& stage : wanted) {
    at = std::find(at, all.end(), stage);
    if (at == all.end()) {
      return false;
    }
    ++at;
  }
  return true;
}

json::Value event_data(const json::Value& record, const std::string& stage) {
  for (const auto& event : record["recent_events"]) {
    if (event["stage"] == stage) {
      return event["data"];
    }
  }
  return nullptr;
}

std::filesystem::path log_dir(HookHarness& h) {
  return h.dir() / "tv.zuno.velmora.cast.pc" / "logs";
}

std::optional<json::Value> latest_export(HookHarness& h) {
  std::ifstream in(log_dir(h) / "native_webrtc_debug_snapshot_latest.json");
  std::stringstream text;
  text << in.rdbuf();
  auto value = json::parse(text.str());
  return value ? std::optional<json::Value>(*value) : std::nullopt;
}

// Names of the time-stamped exports with that label.
std::vector<std::string> exports_of(HookHarness& h, const std::string& label) {
  std::vector<std::string> names;
  std::error_code ec;
  const std::string prefix = "native_webrtc_debug_snapshot_" + label + "_";
  for (const auto& entry : std::filesystem::directory_iterator(log_dir(h), ec)) {
    auto name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.size() == prefix.size() + 20 && name.ends_with(".json")) {
      names.push_back(name);
    }
  }
  return names;
}

// Waits until the harness log holds `line`; the log is written as it goes.
bool wait_for_log(HookHarness& h, const std::string& line) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (testing::harness_log_text(h.dir()).find(line) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void stop(HookHarness& h) {
  EXPECT_TRUE(h.call("stop_native_webrtc")["ok"].get<bool>());
}

TEST(NativeSessionStart, RefusalsLeaveTheGateFreeForTheNextStart) {
  HookHarness h;
  ASSERT_TRUE(start(h, config())["ok"].get<bool>());
  // A second start changes nothing of the running session: no reset of its counters either.
  h.ok("test_native_state", {{"counters", testing::flow_snapshot({{"preenc_frames", 1000000}})}});
  // The probe task's first tick runs at once and its statistics reply comes after it; the held
  // clock keeps the next tick back, so the record is quiet from then on.
  // The offer is made on webrtcbin's own signal, at its own pace: it is waited for too.
  const auto settled = [&] {
    bool offered = false;
    for (const json::Value& event : h.snapshot()["recent_events"]) {
      offered = offered || event["stage"] == "offer_created";
    }
    return offered && !h.events_of("runtime_stats_sample").empty();
  };
  for (int i = 0; i < 500 && !settled(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // An overrun's warning sends its own debug event.
  const auto not_overrun = [](const json::Value& payload) {
    return payload.value("location", std::string()) !=
           "native_webrtc:congestion_recovery:overrun_signal";
  };
  const json::Value before = h.snapshot();
  const std::size_t debug_events = h.count_events("native-webrtc-debug", not_overrun);
  EXPECT_EQ(error_of(start(h, config({{"width", 640}}))), "Native WebRTC is already running");
  const json::Value after = h.snapshot();
  // The ICE agent emits its candidates at its own pace, and the running session's output queue,
  // which no peer drains, may overrun at any time under load: those records are left out.
  const auto without_candidates = [](const json::Value& events) {
    json::Value kept = json::Value::array();
    for (const json::Value& event : events) {
      const std::string stage = event["stage"].get<std::string>();
      if (stage != "local_ice_candidate" && stage != "sender_path_critical" &&
          !stage.starts_with("congestion_recovery_") && !stage.starts_with("encoder_bitrate_")) {
        kept.push_back(event);
      }
    }
    return kept;
  };
  EXPECT_EQ(without_candidates(after["recent_events"]),
            without_candidates(before["recent_events"]));
  EXPECT_EQ(after["session_id"], before["session_id"]);
  EXPECT_EQ(h.count_events("native-webrtc-debug", not_overrun), debug_events);
  auto totals =
      h.fn_ok("build_sender_path_snapshot", {false, nullptr, nullptr})["sender_counters"]["totals"];
  EXPECT_GE(totals["preenc_frames"].get<std::uint64_t>(), 1000000u);
  stop(h);

  struct Refusal {
    const char* name;
    json::Value given;
    std::string error;
    // The last stage recorded, and whether the record took the failure.
    const char* last_stage;
    bool recorded;
  };

  const std::vector<Refusal> refusals{
      {"upper-case auto",
       {{"preferred_encoder", "AUTO"}},
       "不支持的编码器选项: AUTO",
       "startup_environment_ready",
       false},
      {"short encoder name",
       {{"preferred_encoder", "x264"}},
       "不支持的编码器选项: x264",
       "startup_environment_ready",
       false},
      {"gdi window",
       {{"source_id", "window-77"}},
       "当前窗口采集暂不支持 GDI 兼容抓屏，请切回整屏或默认抓屏路径",
       "startup_encoder_resolved",
       false},
      {"capture api outside the element's values",
       {{"capture_backend", nullptr}, {"capture_api", "wgc ! fakesink"}},
       "Failed to parse pipeline: invalid capture_api value \"wgc ! fakesink\"",
       "start_failed",
       true},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(error_of(start(h, config(r.given))), r.error) << r.name;
    const json::Value record = h.snapshot();
    EXPECT_EQ(stages(record).back(), r.last_stage) << r.name;
    EXPECT_EQ(record["running"], !r.recorded) << r.name;
    if (r.recorded) {
      EXPECT_EQ(record["last_error"], r.error) << r.name;
      EXPECT_EQ(event_data(record, "start_failed")["pipeline_str"], record["pipeline_str"])
          << r.name;
    }
    // Nothing is stored, nothing to answer to.
    EXPECT_EQ(error_of(h.call("set_native_webrtc_answer", {{"sdp", "v=0"}})),
              "Native WebRTC is not running")
        << r.name;
    auto next = start(h, config());
    EXPECT_TRUE(next["ok"].get<bool>()) << r.name << ": " << error_of(next);
    stop(h);
  }
}

// No backend chosen: the D3D11 capture runs at once, with no failed attempt before it.
TEST(NativeSessionStart, DefaultStartCapturesThroughD3D11) {
  HookHarness h;
  auto answer = start(h, config({{"capture_backend", nullptr}}));
  ASSERT_TRUE(answer["ok"].get<bool>()) << error_of(answer);
  const json::Value record = h.snapshot();
  EXPECT_NE(record["pipeline_str"].get<std::string>().find(
                " d3d11screencapturesrc monitor-index=0 do-timestamp=true show-cursor=true ! "),
            std::string::npos)
      << record["pipeline_str"].dump();
  EXPECT_EQ(record["running"], true);
  EXPECT_EQ(event_data(record, "startup_encoder_resolved")["capture_backend"], "d3d11");
  stop(h);
  const std::string log = testing::harness_log_text(h.dir());
  EXPECT_EQ(log.find("no element"), std::string::npos);
  EXPECT_EQ(log.find("[Native WebRTC][BusError]"), std::string::npos);
}

TEST(NativeSessionStart, MissingGdiPluginIsRecordedAndExported) {
  HookHarness h;
  h.fn_ok("remove_element_factory", {"gdiscreencapsrc"});
  const std::string text = "当前安装包缺少 GDI 抓屏插件 gdiscreencapsrc，请重新打包后再试";
  EXPECT_EQ(error_of(start(h, config())), text);
  auto latest = latest_export(h);
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ((*latest)["running"], false);
  EXPECT_EQ((*latest)["last_error"], text);
  EXPECT_EQ(exports_of(h, "start_failed_missing_gdi_plugin").size(), 1u);
  EXPECT_EQ(event_data(*latest, "start_failed_missing_gdi_plugin"),
            json::Value({{"capture_api", nullptr},
                         {"capture_backend", "gdi"},
                         {"compatibility_strategy", nullptr},
                         {"session_id", (*latest)["session_id"]}}));

  // The strategy switches to GDI after the plugin check: accepted, then the parser misses it.
  auto next = start(h, config({{"capture_backend", nullptr},
                               {"compatibility_strategy", "windows_gdi_compatible"},
                               {"preferred_encoder", "nvh264enc"},
                               {"audio_enabled", true},
                               {"capture_api", "wgc"}}));
  EXPECT_EQ(error_of(next), "Failed to parse pipeline: no element \"gdiscreencapsrc\"");
  const json::Value record = h.snapshot();
  const json::Value resolved = event_data(record, "startup_encoder_resolved");
  EXPECT_EQ(resolved["capture_backend"], "gdi");
  EXPECT_EQ(resolved["selected_encoder"], "x264enc");
  EXPECT_EQ(resolved["audio_enabled"], false);
  EXPECT_EQ(resolved["capture_api"], nullptr);
  EXPECT_EQ(record["low_latency_mode"], false);
  EXPECT_NE(record["pipeline_str"].get<std::string>().find("max-size-buffers=3"),
            std::string::npos);
}

TEST(NativeSessionStart, StartRecordsExportsEventsAndLogLines) {
  HookHarness h;
  auto answer = start(h, config({{"width", 1920}, {"height", 1081}}));
  ASSERT_TRUE(answer["ok"].get<bool>()) << error_of(answer);
  EXPECT_EQ(answer["result"], nullptr);
  const json::Value record = h.snapshot();
  const auto all = stages(record);
  EXPECT_TRUE(
      in_order(all, {"startup_requested", "startup_environment_ready", "startup_encoder_resolved",
                     "start_requested", "fingerprint", "pre_parse_launch", "post_parse_launch",
                     "post_find_webrtcbin", "pre_set_playing", "pipeline_started", "layout_applied",
                     "runtime_probe_started", "window_geometry_watch_started"}))
      << record["recent_events"].dump();
  // The first identifier has the size as asked, the record's the even one.
  const std::string first = event_data(record, "startup_requested")["session_id"];
  EXPECT_TRUE(first.ends_with("-1920x1081-30fps-2500kbps")) << first;
  EXPECT_EQ(event_data(record, "startup_encoder_resolved")["session_id"], first);
  EXPECT_TRUE(record["session_id"].get<std::string>().ends_with("-1920x1080-30fps-2500kbps"));
  EXPECT_EQ(event_data(record, "startup_requested")["target_height"], 1081);
  EXPECT_EQ(event_data(record, "startup_encoder_resolved")["target_height"], 1080);
  EXPECT_EQ(record["config"]["height"], 1080);
  // The record's fragments are the pieces of its text, the snapshot branch with them here.
  const std::string text = record["pipeline_str"];
  EXPECT_TRUE(text.starts_with("webrtcbin name=webrtc bundle-policy=max-bundle "
                               "async-handling=true latency=0 gdiscreencapsrc monitor=0 "
                               "do-timestamp=true cursor=true ! capsfilter "
                               "name=capture_rate_caps caps=video/x-raw,framerate=30/1 ! "))
      << text;
  for (const char* fragment :
       {"capture_src", "video_queue_segment", "video_fit_segment", "rtp_queue_segment"}) {
    EXPECT_NE(text.find(record[fragment].get<std::string>()), std::string::npos) << fragment;
  }
  EXPECT_NE(text.find(" ! tee name=preencode_snapshot_tee "), std::string::npos);
  EXPECT_EQ(record["audio_chain"], nullptr);
  EXPECT_TRUE(text.ends_with(" ! webrtc.sink_0"));
  EXPECT_EQ(event_data(record, "pre_parse_launch")["pipeline_length"],
            record["pipeline_str"].get<std::string>().size());
  EXPECT_EQ(event_data(record, "fingerprint")["host_fingerprint"], nullptr);
  EXPECT_EQ(event_data(record, "start_requested")["gstreamer_debug"],
            json::Value({{"mode", "disabled"}, {"reason", "runtime_debug_disabled"}}));
  for (const char* label : {"startup_requested", "startup_environment_ready",
                            "startup_encoder_resolved", "start_requested", "pre_parse_launch"}) {
    EXPECT_EQ(exports_of(h, label).size(), 1u) << label;
  }
  EXPECT_TRUE(exports_of(h, "fingerprint").empty());
  auto config_event = h.wait_event("native-webrtc-debug");
  EXPECT_EQ(config_event["location"], "native_webrtc:start_native_webrtc:config");
  EXPECT_EQ(config_event["hypothesisId"], "B");
  EXPECT_EQ(config_event["data"]["target_height"], 1081);
  EXPECT_EQ(config_event["data"]["capture_src"], record["capture_src"]);
  EXPECT_EQ(config_event["data"]["fit_mode_resolved"], "contain");
  EXPECT_TRUE(config_event["data"]["preencode_snapshot_path"].get<std::string>().ends_with(
      "/.dbg/native-webrtc-preenc-contain.png"));
  EXPECT_EQ(h.wait_event("native-webrtc-debug")["location"],
            "native_webrtc:start_native_webrtc:layout");
  EXPECT_TRUE(wait_for_log(h, "Starting sender at requested target 2500 kbps and 1920x1080 "
                              "(requested=2500 kbps @ 1920x1081, ceiling=2500 kbps, "
                              "tier=requested_locked)"));
  EXPECT_TRUE(wait_for_log(h, "with max bitrate: 4.20 Mbps"));
  EXPECT_TRUE(wait_for_log(h, "[Native WebRTC][StartConfig] source_id=None source=1920x1080 "
                              "target=1920x1080 fps=30 bitrate_kbps=2500"));
  stop(h);

  // Bitrate limits at both edges, and the smallest sizes made even.
  struct Edge {
    std::uint32_t kbps;
    std::uint32_t width;
    std::uint32_t max_allowed;
    std::uint32_t current_max;
    std::uint32_t startup_width;
    const char* pacer;
  };

  for (const auto& e : std::vector<Edge>{{500, 1, 800, 800, 2, "4.20 Mbps"},
                                         {5000, 2, 5000, 5300, 2, "7.95 Mbps"},
                                         {8000, 1921, 8000, 8300, 1920, "12.45 Mbps"}}) {
    auto started = start(h, config({{"bitrate_kbps", e.kbps}, {"width", e.width}}));
    ASSERT_TRUE(started["ok"].get<bool>()) << e.kbps << ": " << error_of(started);
    auto b = h.fn_ok("build_sender_path_snapshot", {false, nullptr, nullptr})["bitrate_adaptation"];
    EXPECT_EQ(b["requested_bitrate_kbps"], e.kbps);
    EXPECT_EQ(b["learned_ceiling_kbps"], e.kbps);
    EXPECT_EQ(b["max_allowed_bitrate_kbps"], e.max_allowed);
    EXPECT_EQ(b["floor_bitrate_kbps"], 800);
    EXPECT_EQ(b["current_max_bitrate_kbps"], e.current_max);
    EXPECT_EQ(b["requested_width"], e.width);
    EXPECT_EQ(b["startup_width"], e.startup_width);
    EXPECT_EQ(b["current_width"], e.startup_width);
    EXPECT_EQ(event_data(h.snapshot(), "start_requested")["max_allowed_bitrate_kbps"], e.kbps);
    EXPECT_TRUE(wait_for_log(h, std::string("with max bitrate: ") + e.pacer)) << e.kbps;
    stop(h);
  }
}

TEST(NativeSessionCommands, AnswerCandidateAndStop) {
  HookHarness h;
  const json::Value candidate{{"candidate", "candidate:1 1 UDP 2122260223 10.9.0.2 5000 typ host"},
                              {"sdpMLineIndex", 0},
                              {"sdpMid", ""}};
  EXPECT_EQ(error_of(h.call("set_native_webrtc_answer", {{"sdp", "v=0"}})),
            "Native WebRTC is not running");
  EXPECT_EQ(error_of(h.call("add_native_webrtc_candidate", candidate)),
            "Native WebRTC is not running");
  EXPECT_TRUE(h.call("stop_native_webrtc")["ok"].get<bool>());

  ASSERT_TRUE(start(h, config())["ok"].get<bool>());
  const std::string error = error_of(h.call("set_native_webrtc_answer", {{"sdp", ""}}));
  EXPECT_TRUE(error.starts_with("SDP parse error: ")) << error;
  json::Value record = h.snapshot();
  EXPECT_EQ(record["last_error"], error);
  EXPECT_EQ(record["running"], false);
  EXPECT_EQ(event_data(record, "answer_parse_failed")["length"], 0);
  EXPECT_NE(record["negotiation"]["answer_received_at"], nullptr);
  // The gate is still taken: the session goes on.
  EXPECT_TRUE(h.call("add_native_webrtc_candidate", candidate)["ok"].get<bool>());
  record = h.snapshot();
  EXPECT_EQ(event_data(record, "remote_ice_candidate"),
            json::Value({{"candidate_type", "host"}, {"sdp_m_line_index", 0}, {"sdp_mid", ""}}));
  EXPECT_EQ(record["negotiation"]["remote_candidates_received"], 1);

  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
      "a=ice-ufrag:Zq7u\r\na=ice-pwd:Secret1234567890abcdefgh\r\na=sendrecv\r\n";
  EXPECT_TRUE(h.call("set_native_webrtc_answer", {{"sdp", sdp}})["ok"].get<bool>());
  EXPECT_TRUE(wait_for_log(h, "a=ice-ufrag:<redacted>"));
  EXPECT_EQ(testing::harness_log_text(h.dir()).find("Secret1234567890"), std::string::npos);

  h.fn_ok("keep_pipeline");
  stop(h);
  EXPECT_EQ(h.fn_ok("release_kept_pipeline"), "NULL");
  stop(h);
  record = h.snapshot();
  const auto all = stages(record);
  EXPECT_EQ(std::count(all.begin(), all.end(), "stop_requested"), 1);
  // A bus message handled while the stop ran may still land after its record.
  EXPECT_TRUE(in_order(all, {"pipeline_started", "stop_requested"}));
  EXPECT_EQ(record["last_stop_reason"], "stop_native_webrtc");
  EXPECT_EQ(record["running"], false);
  EXPECT_EQ(exports_of(h, "stop").size(), 1u);
  // The slots are empty and the gate is free.
  EXPECT_EQ(error_of(h.call("test_native_pipeline", json::Value::object())), "no test pipeline");
  EXPECT_EQ(error_of(h.call("add_native_webrtc_candidate", candidate)),
            "Native WebRTC is not running");
}

TEST(NativeSessionCommands, BeforeAStartEveryLiveCommandRefusesAndArgumentsAreChecked) {
  HookHarness h;

  struct Call {
    const char* cmd;
    json::Value args;
    std::string error;
  };

  const std::vector<Call> calls{
      {"update_native_webrtc_fit_mode", {{"fitMode", "cover"}}, "Native WebRTC is not running"},
      {"request_native_webrtc_keyframe", json::Value::object(), "Native WebRTC is not running"},
      {"notify_native_webrtc_receiver_issue",
       {{"issueType", "receiver_stalled"}, {"message", nullptr}},
       "Native WebRTC is not running"},
      // The empty mid is a value; a missing one fails before the command runs.
      {"add_native_webrtc_candidate",
       {{"candidate", "candidate:1 1 UDP 1 10.9.0.2 5000 typ host"}, {"sdpMLineIndex", 0}},
       "invalid args `sdpMid` for command `add_native_webrtc_candidate`: command "
       "add_native_webrtc_candidate missing required key sdpMid"},
      {"update_native_webrtc_fit_mode", json::Value::object(),
       "invalid args `fitMode` for command `update_native_webrtc_fit_mode`: command "
       "update_native_webrtc_fit_mode missing required key fitMode"},
  };
  for (const auto& c : calls) {
    EXPECT_EQ(error_of(h.call(c.cmd, c.args)), c.error) << c.cmd << " " << c.args.dump();
  }
  // Nothing above reached the record.
  EXPECT_TRUE(h.snapshot()["recent_events"].empty());
}

TEST(NativeSessionCommands, LiveFitModeAndKeyframeOnARunningSession) {
  HookHarness h;
  ASSERT_TRUE(start(h, config())["ok"].get<bool>());

  EXPECT_TRUE(h.call("update_native_webrtc_fit_mode", {{"fitMode", "contain"}})["ok"].get<bool>());
  const json::Value contain = h.snapshot()["last_layout"]["runtime"];
  // An unknown mode is kept as given and laid out as "contain".
  ASSERT_TRUE(h.call("update_native_webrtc_fit_mode", {{"fitMode", "stretch"}})["ok"].get<bool>());
  json::Value record = h.snapshot();
  EXPECT_EQ(record["config"]["fit_mode"], "stretch");
  EXPECT_EQ(record["last_layout"]["fit_mode"], "stretch");
  EXPECT_EQ(record["last_layout"]["runtime"], contain);
  const json::Value updated = event_data(record, "fit_mode_updated");
  EXPECT_EQ(updated["apply_strategy"], "live_update");
  EXPECT_TRUE(updated["apply_result"].is_object()) << updated.dump();
  EXPECT_TRUE(wait_for_log(h, "Applied Native WebRTC fit_mode stretch live"));
  EXPECT_TRUE(wait_for_log(h, "[Native WebRTC][FitModeSwitch] requested mode=stretch source="));

  // The clock is held: the second request falls in the first one's cool-down. A suppressed
  // request is an answer, recorded like any other.
  const json::Value first = h.call("request_native_webrtc_keyframe");
  ASSERT_TRUE(first["ok"].get<bool>()) << first.dump();
  EXPECT_EQ(first["result"]["request_source"], "frontend");
  const json::Value second = h.call("request_native_webrtc_keyframe");
  ASSERT_TRUE(second["ok"].get<bool>()) << second.dump();
  EXPECT_EQ(second["result"]["skipped"], true);
  EXPECT_EQ(second["result"]["target"], "suppressed_cooldown");
  const json::Value requested = h.events_of("keyframe_requested");
  ASSERT_EQ(requested.size(), 2u);
  EXPECT_EQ(requested[1]["data"], second["result"]);
  EXPECT_EQ(requested[1]["message"], "Force keyframe requested by frontend");

  stop(h);
  EXPECT_EQ(error_of(h.call("update_native_webrtc_fit_mode", {{"fitMode", "fill"}})),
            "Native WebRTC is not running");
  EXPECT_EQ(error_of(h.call("request_native_webrtc_keyframe")), "Native WebRTC is not running");
}

TEST(NativeSessionCommands, RunningWithoutWebrtcbinAnswersAndCounts) {
  HookHarness h;
  h.ok("test_native_state", {{"running", true}, {"session_id", "s-1"}});
  EXPECT_EQ(error_of(h.call("set_native_webrtc_answer", {{"sdp", "v=0\r\n"}})),
            "WebRTCBin not found");
  EXPECT_EQ(error_of(h.call("add_native_webrtc_candidate",
                            {{"candidate", "candidate:1 1 UDP 1 10.9.0.2 5000 typ srflx"},
                             {"sdpMLineIndex", 1},
                             {"sdpMid", "1"}})),
            "WebRTCBin not found");
  json::Value record = h.snapshot();
  EXPECT_EQ(record["session_id"], "s-1");
  EXPECT_NE(record["negotiation"]["answer_received_at"], nullptr);
  EXPECT_EQ(record["negotiation"]["remote_candidates_received"], 1);
  EXPECT_EQ(record["negotiation"]["last_remote_candidate_type"], "srflx");
  EXPECT_TRUE(in_order(stages(record), {"answer_received", "remote_ice_candidate"}));
  // Running with nothing stored: the stop still clears the gate and marks the record.
  stop(h);
  record = h.snapshot();
  EXPECT_EQ(stages(record).back(), "stop_requested");
  EXPECT_EQ(error_of(h.call("set_native_webrtc_answer", {{"sdp", "v=0"}})),
            "Native WebRTC is not running");
}

TEST(NativeSessionCommands, StopDuringAStartWaitsForIt) {
  HookHarness h;
  // The start stops, gate taken, where it sets up the bitrate group.
  h.fn_ok("hold_state_lock", {"bitrate_adaptation"});
  auto& p = h.process();
  p.write_line(json::write_compact(
      {{"id", 900}, {"cmd", "start_native_webrtc"}, {"args", {{"config", config()}}}}));
  // Only bounds a hang: the first start scans the plug-ins, slow on a loaded machine.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  bool planned = false;
  while (!planned && std::chrono::steady_clock::now() < deadline) {
    auto latest = latest_export(h);
    planned = latest && !event_data(*latest, "startup_encoder_resolved").is_null();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(planned);
  p.write_line(json::write_compact({{"id", 901}, {"cmd", "stop_native_webrtc"}, {"args", {}}}));
  p.write_line(json::write_compact({{"id", 902},
                                    {"cmd", "test_native_call"},
                                    {"args", {{"fn", "release_state_lock"}, {"args", {}}}}}));
  std::vector<int> order;
  while (order.size() < 3) {
    auto line = p.read_line(std::chrono::seconds(90));
    ASSERT_TRUE(line.has_value());
    auto value = json::parse(*line);
    if (value && value->contains("id")) {
      EXPECT_TRUE((*value)["ok"].get<bool>()) << *line;
      order.push_back((*value)["id"].get<int>());
    }
  }
  EXPECT_LT(std::find(order.begin(), order.end(), 900), std::find(order.begin(), order.end(), 901));
  const auto all = stages(h.snapshot());
  EXPECT_TRUE(
      in_order(all, {"pipeline_started", "window_geometry_watch_started", "stop_requested"}))
      << h.snapshot()["recent_events"].dump();
  EXPECT_EQ(h.snapshot()["running"], false);
}

// The harness started with one variable set to `value` for it alone.
std::unique_ptr<HookHarness> harness_with(const char* name, const std::string& value) {
  const char* old = std::getenv(name);
  const std::string kept = old != nullptr ? old : "";
  ::setenv(name, value.c_str(), 1);
  auto h = std::make_unique<HookHarness>();
  if (old != nullptr) {
    ::setenv(name, kept.c_str(), 1);
  } else {
    ::unsetenv(name);
  }
  return h;
}

TEST(NativeSessionStart, AudioBranchPlaysIntoTheSecondSink) {
  auto pulse = velmora::testing::PrivatePulse::start();
  ASSERT_TRUE(pulse.has_value()) << pulse.error();
  auto h = harness_with("PULSE_SERVER", (*pulse)->server());
  auto answer = start(*h, config({{"audio_enabled", true}}));
  ASSERT_TRUE(answer["ok"].get<bool>()) << error_of(answer);
  const json::Value record = h->snapshot();
  const std::string chain = record["audio_chain"];
  EXPECT_TRUE(chain.starts_with("wasapisrc loopback=true ! "));
  EXPECT_TRUE(record["pipeline_str"].get<std::string>().ends_with(" ! webrtc.sink_0 " + chain));
  EXPECT_EQ(event_data(record, "startup_encoder_resolved")["audio_enabled"], true);
  // Every element, the loopback source included, reaches playing.
  EXPECT_TRUE(h->call("test_native_pipeline", {{"state", "playing"}})["ok"].get<bool>());
  stop(*h);
}

TEST(NativeSessionStart, DisplayWithoutServerRefusesPlaying) {
  auto h = harness_with("DISPLAY", ":4093");
  const std::string error = error_of(start(*h, config()));
  EXPECT_TRUE(error.starts_with("Failed to set pipeline to Playing: ")) << error;
  const json::Value record = h->snapshot();
  const auto all = stages(record);
  EXPECT_TRUE(in_order(all, {"pre_set_playing", "start_failed"}));
  for (const char* task : {"runtime_probe_started", "window_geometry_watch_started"}) {
    EXPECT_EQ(std::count(all.begin(), all.end(), task), 0) << task;
  }
  EXPECT_EQ(error_of(h->call("test_native_pipeline", json::Value::object())), "no test pipeline");
  EXPECT_EQ(error_of(h->call("set_native_webrtc_answer", {{"sdp", "v=0"}})),
            "Native WebRTC is not running");
  EXPECT_NE(error_of(start(*h, config())), "Native WebRTC is already running");
}

}  // namespace
}  // namespace velmora::native_webrtc
