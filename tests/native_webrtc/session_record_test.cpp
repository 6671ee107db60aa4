// The session record through the harness's hooks, read back as the debug snapshot file: the
// event limit, reset and start snapshot, the notes, poisoned locks and the auto-export.
#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;
using testing::sample_config;

TEST(SessionRecord, The241stEventRemovesTheFirst) {
  HookHarness h;
  for (int i = 0; i < 241; ++i) {
    h.fn_ok("push_recent_event", {"step", "event " + std::to_string(i), {{"i", i}}});
  }
  auto events = h.snapshot()["recent_events"];
  ASSERT_EQ(events.size(), 240u);
  EXPECT_EQ(events.front()["message"], "event 1");
  EXPECT_EQ(events.back()["message"], "event 240");
  EXPECT_EQ(events.back()["data"], json::Value({{"i", 240}}));
}

TEST(SessionRecord, ResetStartsANewSessionAndStartSnapshotKeepsItsHistory) {
  HookHarness h;
  h.fn_ok("push_recent_event", {"old", "from the last session", nullptr});
  h.fn_ok("note_local_candidate", {"host"});
  h.fn_ok("record_session_error", {"bus_error", "it broke", {{"code", 1}}});
  h.fn_ok("mark_session_stopped");

  h.fn_ok("reset_session_record", {"session-2", sample_config()});
  auto reset = h.snapshot();
  EXPECT_TRUE(reset["running"].get<bool>());
  EXPECT_EQ(reset["session_id"], "session-2");
  EXPECT_TRUE(reset["recent_events"].empty());
  EXPECT_TRUE(reset["last_error"].is_null());
  EXPECT_TRUE(reset["last_stop_reason"].is_null());
  EXPECT_TRUE(reset["stopped_at"].is_null());
  EXPECT_EQ(reset["negotiation"]["local_candidates_emitted"], 0);
  EXPECT_TRUE(reset["negotiation"]["last_local_candidate_type"].is_null());
  EXPECT_EQ(reset["config"], sample_config());

  h.fn_ok("note_negotiation_needed");
  h.fn_ok("record_session_error", {"start_failed", "no encoder", nullptr});
  json::Value start{"session-2",
                    sample_config(),
                    {{"mode", "resource"}},
                    {{"mode", "disabled"}},
                    nullptr,
                    nullptr,
                    {{"x264enc", true}},
                    "x264enc",
                    {{"tune", "zerolatency"}},
                    "ximagesrc",
                    "compositor name=fit_comp",
                    "queue name=video_input_queue",
                    "queue name=rtp_output_queue",
                    nullptr,
                    "the whole pipeline",
                    true,
                    {{"fit_mode", "contain"}}};
  h.fn_ok("store_session_start_snapshot", start);
  auto started = h.snapshot();
  EXPECT_TRUE(started["running"].get<bool>());
  EXPECT_EQ(started["last_error"], "no encoder");
  ASSERT_EQ(started["recent_events"].size(), 1u);
  EXPECT_EQ(started["recent_events"][0]["stage"], "start_failed");
  EXPECT_EQ(started["negotiation"]["negotiation_needed_count"], 1);
  EXPECT_EQ(started["bundled_gstreamer"],
            json::Value({{"runtime", {{"mode", "resource"}}}, {"debug", {{"mode", "disabled"}}}}));
  EXPECT_EQ(started["selected_encoder"], "x264enc");
  EXPECT_TRUE(started["audio_chain"].is_null());
  EXPECT_TRUE(started["low_latency_mode"].get<bool>());
  EXPECT_EQ(started["last_layout"], json::Value({{"fit_mode", "contain"}}));
}

TEST(SessionRecord, SnapshotFileKeepsTheDeclaredOrder) {
  HookHarness h;
  h.fn_ok("reset_session_record", {"s", sample_config()});
  h.fn_ok("push_recent_event", {"stage", "message", {{"b", 1}, {"a", 2}}});
  auto text = h.snapshot_text();
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.rfind("{\n  \"generated_at\": \"", 0), 0u) << text;
  auto in_order = [&](std::vector<std::string> keys) {
    std::size_t at = 0;
    for (const auto& key : keys) {
      auto found = text.find("\"" + key + "\":", at);
      ASSERT_NE(found, std::string::npos) << key << " missing or out of order";
      at = found;
    }
  };
  in_order({"generated_at",
            "session_id",
            "running",
            "config",
            "device_id",
            "source_id",
            "source_width",
            "source_height",
            "width",
            "height",
            "framerate",
            "bitrate_kbps",
            "audio_enabled",
            "monitor_index",
            "monitor_handle",
            "fit_mode",
            "mode",
            "preferred_encoder",
            "content_hint",
            "capture_backend",
            "capture_api",
            "compatibility_strategy",
            "bundled_gstreamer",
            "host_fingerprint",
            "monitor_inventory",
            "available_encoders",
            "selected_encoder",
            "encoder_details",
            "capture_src",
            "video_fit_segment",
            "video_queue_segment",
            "rtp_queue_segment",
            "audio_chain",
            "pipeline_str",
            "low_latency_mode",
            "last_layout",
            "negotiation",
            "negotiation_needed_count",
            "negotiation_needed_at",
            "offer_created_at",
            "local_description_set_at",
            "answer_received_at",
            "remote_description_set_at",
            "local_candidates_emitted",
            "remote_candidates_received",
            "last_local_candidate_type",
            "last_remote_candidate_type",
            "last_error",
            "last_stop_reason",
            "stopped_at",
            "recent_events",
            "at",
            "stage",
            "message",
            "data",
            "a",
            "b"});
}

TEST(SessionRecord, NotesChangeTheirFields) {
  struct Case {
    const char* name;
    bool with_config;
    std::vector<std::pair<std::string, json::Value>> calls;
    json::Value::json_pointer where;
    json::Value expected;
  };

  using P = json::Value::json_pointer;
  const std::vector<Case> cases{
      {"fit mode without config stores only the layout",
       false,
       {{"note_fit_mode_layout", {{{"l", 1}}, "cover"}}},
       P("/config"),
       nullptr},
      {"fit mode with config",
       true,
       {{"note_fit_mode_layout", {{{"l", 1}}, "cover"}}},
       P("/config/fit_mode"),
       "cover"},
      {"window geometry sets the source size",
       true,
       {{"note_window_geometry_layout", {{{"l", 2}}, 800, 600}}},
       P("/config/source_width"),
       800},
      {"resolution sets the output size",
       true,
       {{"note_resolution_layout", {{{"l", 3}}, 960, 540}}},
       P("/config/height"),
       540},
      {"layout note stores the layout",
       true,
       {{"note_resolution_layout", {{{"l", 3}}, 960, 540}}},
       P("/last_layout"),
       {{"l", 3}}},
      {"a local candidate without type clears the last type",
       false,
       {{"note_local_candidate", {"srflx"}}, {"note_local_candidate", {nullptr}}},
       P("/negotiation/last_local_candidate_type"),
       nullptr},
      {"local candidates are counted with or without type",
       false,
       {{"note_local_candidate", {"srflx"}}, {"note_local_candidate", {nullptr}}},
       P("/negotiation/local_candidates_emitted"),
       2},
      {"remote candidates",
       false,
       {{"note_remote_candidate", {"relay"}}},
       P("/negotiation/last_remote_candidate_type"),
       "relay"},
      {"an error ends the running flag",
       true,
       {{"record_session_error", {"bus_error", "boom", nullptr}}},
       P("/running"),
       false},
      {"an error is also an event with the error as message",
       true,
       {{"record_session_error", {"bus_error", "boom", {{"k", 1}}}}},
       P("/recent_events/0"),
       {{"at", "?"}, {"stage", "bus_error"}, {"message", "boom"}, {"data", {{"k", 1}}}}},
      {"two stops keep the reason",
       true,
       {{"mark_session_stopped", json::Value::array()},
        {"mark_session_stopped", json::Value::array()}},
       P("/last_stop_reason"),
       "stop_native_webrtc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HookHarness h;
    if (c.with_config) {
      h.fn_ok("reset_session_record", {"s", sample_config()});
    }
    for (const auto& [fn, args] : c.calls) {
      h.fn_ok(fn, args);
    }
    auto got = h.snapshot()[c.where];
    if (got.is_object() && got.contains("at") && c.expected.contains("at")) {
      got["at"] = "?";
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(SessionRecord, TimesComeFromTheStateClock) {
  HookHarness h;
  h.fn_ok("mark_session_stopped");
  auto first = h.snapshot()["stopped_at"].get<std::string>();
  h.ok("test_native_clock", {{"advance_ms", 1500}});
  h.fn_ok("mark_session_stopped");
  auto second = h.snapshot();
  EXPECT_GT(second["stopped_at"].get<std::string>(), first);  // same day, later second
  EXPECT_EQ(second["generated_at"], second["stopped_at"]);    // the clock stood still between
  EXPECT_TRUE(first.ends_with("+00:00"));

  h.fn_ok("note_answer_applied");
  auto negotiation = h.snapshot()["negotiation"];
  EXPECT_GE(negotiation["remote_description_set_at"], negotiation["answer_received_at"]);
}

TEST(SessionRecord, PoisonedRecordLockChangesNothingQuietly) {
  HookHarness h;
  h.fn_ok("push_recent_event", {"kept", "before the failure", nullptr});
  auto path = (h.dir() / "before.json").string();
  h.fn_ok("build_debug_snapshot", {path});
  h.ok("test_native_state", {{"poison", {"debug_snapshot"}}});
  for (const char* fn : {"push_recent_event", "record_session_error"}) {
    auto answer = h.fn(fn, {"stage", "text", nullptr});
    EXPECT_TRUE(answer["ok"].get<bool>()) << fn;
  }
  h.fn_ok("mark_session_stopped");
  auto built = h.fn("build_debug_snapshot", {(h.dir() / "after.json").string()});
  EXPECT_FALSE(built["ok"].get<bool>());
  EXPECT_EQ(built["error"], "poisoned lock: another task failed inside");
  EXPECT_FALSE(std::filesystem::exists(h.dir() / "after.json"));
}

TEST(SessionRecord, ConfigLockErrorText) {
  HookHarness h;
  auto answer = h.fn("config_lock_error");
  EXPECT_FALSE(answer["ok"].get<bool>());
  EXPECT_EQ(answer["error"], "Failed to lock Native WebRTC config");
}

TEST(SessionRecord, DebugEventGoesToThePage) {
  HookHarness h;
  h.fn_ok("emit_native_webrtc_debug", {"B",
                                       "native_webrtc:bitrate_adaptation:at_floor",
                                       "[DEBUG] native webrtc at floor",
                                       {{"kbps", 800}}});
  EXPECT_EQ(h.wait_event("native-webrtc-debug"),
            json::Value({{"hypothesisId", "B"},
                         {"location", "native_webrtc:bitrate_adaptation:at_floor"},
                         {"msg", "[DEBUG] native webrtc at floor"},
                         {"data", {{"kbps", 800}}}}));
}

TEST(DebugSnapshot, AutoExportWritesLatestAndStampedCopies) {
  HookHarness h;
  h.fn_ok("reset_session_record", {"s-1", sample_config()});
  h.fn_ok("auto_export_debug_snapshot", {"pre_parse_launch"});
  auto wall_ms = h.ok("test_native_clock")["wall_ms"].get<std::uint64_t>();
  std::time_t t = static_cast<std::time_t>(wall_ms / 1000);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);

  auto logs = h.dir() / "tv.zuno.velmora.cast.pc" / "logs";
  auto latest = logs / "native_webrtc_debug_snapshot_latest.json";
  auto stamped =
      logs / ("native_webrtc_debug_snapshot_pre_parse_launch_" + std::string(stamp) + ".json");
  ASSERT_TRUE(std::filesystem::exists(latest));
  ASSERT_TRUE(std::filesystem::exists(stamped)) << stamped;
  std::ifstream in(latest);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ((*json::parse(text))["session_id"], "s-1");

  // Within the same second a second export replaces the stamped copy.
  h.fn_ok("push_recent_event", {"later", "after the first export", nullptr});
  h.fn_ok("auto_export_debug_snapshot", {"pre_parse_launch"});
  std::ifstream again(stamped);
  std::string replaced((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_EQ((*json::parse(replaced))["recent_events"].size(), 1u);
}

TEST(DebugSnapshot, FailuresAreTextsOrLogLinesOnly) {
  HookHarness h;
  auto missing = (h.dir() / "no-such-folder" / "x.json").string();
  auto built = h.fn("build_debug_snapshot", {missing});
  EXPECT_EQ(built["error"], "Failed to write Native WebRTC debug snapshot " + missing +
                                ": No such file or directory (os error 2)");

  // A file where the log folder should be: the export logs and returns.
  auto app_dir = h.dir() / "tv.zuno.velmora.cast.pc";
  std::filesystem::create_directories(app_dir);
  std::filesystem::remove_all(app_dir / "logs");
  std::ofstream(app_dir / "logs") << "not a folder";
  EXPECT_TRUE(h.fn("auto_export_debug_snapshot", {"stop"})["ok"].get<bool>());
  EXPECT_TRUE(std::filesystem::is_regular_file(app_dir / "logs"));
}

}  // namespace
}  // namespace velmora::native_webrtc
