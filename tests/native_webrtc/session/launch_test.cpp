// The launch step through the harness's hooks: failures that leave no session behind, the
// stage records and exports of a successful launch, the pacing rate and the flow probes.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"
#include "tests/native_webrtc/layout_log.h"

namespace velmora::native_webrtc {
namespace {

using testing::harness_log_text;
using testing::HookHarness;

// A live H.264 path into webrtcbin with every element the launch step looks up, but the ones
// named in `without`.
std::string sender_text(const std::vector<std::string>& without = {}) {
  auto named = [&](const std::string& element, const std::string& name) {
    for (const auto& skipped : without) {
      if (skipped == name) {
        return std::string();
      }
    }
    return element + " name=" + name + " ! ";
  };
  return "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1 ! " +
         named("queue", "video_input_queue") + named("identity", "sender_preenc_probe") +
         "x264enc name=selected_encoder tune=zerolatency speed-preset=ultrafast ! " +
         named("identity", "sender_encoded_probe") +
         "rtph264pay config-interval=-1 ! application/x-rtp,media=video,encoding-name=H264,"
         "payload=96 ! " +
         named("queue", "rtp_output_queue") + named("identity", "sender_rtp_probe") +
         "webrtcbin name=webrtc bundle-policy=max-bundle";
}

std::filesystem::path log_folder(HookHarness& h) {
  return h.dir() / "tv.zuno.velmora.cast.pc" / "logs";
}

bool has_export(HookHarness& h, const std::string& label) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(log_folder(h), ec)) {
    if (entry.path().filename().string().starts_with("native_webrtc_debug_snapshot_" + label +
                                                     "_")) {
      return true;
    }
  }
  return false;
}

// Ends a launched session the way the hooks can: pipeline to NULL, slots and flag cleared.
void clear_session(HookHarness& h) {
  h.ok("test_native_pipeline", {{"launch", nullptr}});
  h.ok("test_native_state", {{"running", false}});
}

// The launch step with a config of that bitrate and audio flag.
json::Value launch(HookHarness& h,
                   const std::string& text,
                   std::uint32_t bitrate_kbps = 2500,
                   bool audio = false,
                   json::Value layout = nullptr) {
  auto config = testing::sample_config();
  config["bitrate_kbps"] = bitrate_kbps;
  config["audio_enabled"] = audio;
  return h.fn("launch_native_pipeline", {text, config, std::move(layout), false});
}

std::vector<std::string> stages(const json::Value& record) {
  std::vector<std::string> out;
  for (const auto& event : record["recent_events"]) {
    out.push_back(event["stage"].get<std::string>());
  }
  return out;
}

TEST(LaunchStep, FailuresClearRunningLeaveNoPipelineAndTheNextLaunchIsAccepted) {
  struct Case {
    const char* name;
    std::string text;
    std::string answer;
    // The record's message when it differs from the answer.
    std::string message;
    const char* data_key;
  };

  const std::vector<Case> cases = {
      {"parse error", "nosuchelement ! fakesink webrtcbin name=webrtc",
       "Failed to parse pipeline: no element \"nosuchelement\"", "", "pipeline_str"},
      {"not a pipeline", "fakesink", "Failed to cast to Pipeline",
       "Parsed launch result is a GstFakeSink, which is not a pipeline", "pipeline_str"},
      {"no webrtc", "videotestsrc ! fakesink", "Failed to find webrtcbin in pipeline", "",
       "pipeline_name"},
      {"playing refused", "filesrc location=/nonexistent/velmora ! fakesink webrtcbin name=webrtc",
       "Failed to set pipeline to Playing: Element failed to change its state", "",
       "pipeline_name"},
  };
  HookHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto failed = launch(h, c.text);
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["error"], c.answer);
    auto record = h.snapshot();
    const std::string message = c.message.empty() ? c.answer : c.message;
    EXPECT_EQ(record["running"], false);
    EXPECT_EQ(record["last_error"], message);
    // The latest record but the bus watch's: the pipeline of the previous row may still be
    // reporting its way to NULL.
    json::Value last;
    for (const auto& event : record["recent_events"]) {
      if (!event["stage"].get<std::string>().starts_with("bus_")) {
        last = event;
      }
    }
    EXPECT_EQ(last["stage"], "start_failed");
    EXPECT_EQ(last["message"], message);
    EXPECT_TRUE(last["data"].contains(c.data_key)) << last.dump();
    if (std::string(c.data_key) == "pipeline_str") {
      EXPECT_EQ(last["data"]["pipeline_str"], c.text);
    }
    EXPECT_TRUE(has_export(h, "start_failed"));
    // Nothing was stored for later users of the slots.
    EXPECT_EQ(h.call("test_native_pipeline", {{"state", "ready"}})["error"], "no test pipeline");

    // Accepted: the failure left `running` false, or this launch would be refused.
    auto accepted = launch(h, sender_text());
    EXPECT_EQ(accepted["ok"], true) << accepted.dump();
    // And it is true now: a launch over a running session is refused.
    EXPECT_EQ(launch(h, sender_text())["error"], "Native WebRTC is already running");
    clear_session(h);
  }
}

TEST(LaunchStep, SuccessfulLaunchRecordsItsStagesStoresThePipelineAndPacesTheQueue) {
  HookHarness h;
  json::Value layout{{"fit_mode", "contain"}, {"segment_kind", "test"}};
  h.ok("test_native_state", {{"session_id", "s-launch"}});
  auto started = launch(h, sender_text(), 2500, true, layout);
  ASSERT_EQ(started["ok"], true) << started.dump();
  EXPECT_EQ(started["result"], nullptr);

  auto record = h.snapshot();
  auto seen = stages(record);
  const std::vector<std::string> expected = {"post_parse_launch",
                                             "post_find_webrtcbin",
                                             "pre_set_playing",
                                             "pipeline_started",
                                             "layout_applied",
                                             "runtime_probe_started",
                                             "window_geometry_watch_started"};
  auto at = seen.begin();
  for (const auto& stage : expected) {
    at = std::find(at, seen.end(), stage);
    ASSERT_NE(at, seen.end()) << stage << " missing or out of order";
  }
  for (const auto& label :
       {"post_parse_launch", "post_find_webrtcbin", "pre_set_playing", "pipeline_started"}) {
    EXPECT_TRUE(has_export(h, label)) << label;
  }
  for (const auto& label : {"layout_applied", "runtime_probe_started", "start_failed"}) {
    EXPECT_FALSE(has_export(h, label)) << label;
  }
  for (const auto& event : record["recent_events"]) {
    if (event["stage"] == "pre_set_playing") {
      EXPECT_EQ(event["data"]["audio_enabled"], true);
      EXPECT_EQ(event["data"]["selected_encoder"], "x264enc");
    }
    if (event["stage"] == "runtime_probe_started") {
      EXPECT_EQ(event["data"], (json::Value{{"session_id", "s-launch"},
                                            {"interval_ms", 2000},
                                            {"stats_interval_ticks", 3},
                                            {"sender_verbose_logs_enabled", false}}));
    }
    if (event["stage"] == "layout_applied") {
      EXPECT_EQ(event["data"]["layout"], layout);
      EXPECT_TRUE(event["data"]["keyframe_request"].contains("target"));
    }
    EXPECT_NE(event["stage"], "sender_flow_probe_attach_failed");
  }
  auto debug = h.wait_event("native-webrtc-debug");
  EXPECT_EQ(debug["location"], "native_webrtc:start_native_webrtc:layout");
  EXPECT_EQ(debug["data"]["layout"], layout);
  // The pipeline is in the state's slot and plays.
  h.ok("test_native_pipeline", {{"state", "playing"}});

  // A second launch displaces the first; its rate follows its own bitrate.
  h.ok("test_native_state", {{"running", false}});
  auto again = launch(h, sender_text(), 8000);
  ASSERT_EQ(again["ok"], true) << again.dump();
  h.ok("test_native_pipeline", {{"state", "playing"}});
  auto log = harness_log_text(h.dir());
  EXPECT_NE(log.find("max bitrate: 4.20 Mbps"), std::string::npos);
  EXPECT_NE(log.find("max bitrate: 12.45 Mbps"), std::string::npos);
  EXPECT_NE(log.find("[Native WebRTC][Fingerprint] host=null"), std::string::npos);
  clear_session(h);
}

TEST(LaunchStep, MissingFlowProbeIsRecordedOnceAndTheStartGoesOn) {
  HookHarness h;
  auto started = launch(h, sender_text({"sender_encoded_probe"}));
  ASSERT_EQ(started["ok"], true) << started.dump();
  auto failures = h.events_of("sender_flow_probe_attach_failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]["message"], "Failed to attach sender encoded probe");
  EXPECT_EQ(failures[0]["data"],
            (json::Value{{"element", "sender_encoded_probe"},
                         {"error", "Sender probe element not found: sender_encoded_probe"}}));
  EXPECT_NE(harness_log_text(h.dir()).find("[Native WebRTC][SenderFlow] failed to attach "
                                           "encoded probe: Sender probe element not found"),
            std::string::npos);
  EXPECT_EQ(h.events_of("pipeline_started").size(), 1u);
  clear_session(h);
}

TEST(LaunchStep, PacingRateSaturatesBeforeTheMultiplication) {
  HookHarness h;

  struct Case {
    std::uint32_t kbps;
    double bps;
  };

  for (const auto& c : std::vector<Case>{{2000, 3450000.0},
                                         {8000, 12450000.0},
                                         {4294967295u - 300u, 1.5 * 4294967295.0 * 1000.0},
                                         {4294967295u, 1.5 * 4294967295.0 * 1000.0}}) {
    EXPECT_DOUBLE_EQ(h.fn_ok("launch_pacing_rate_bps", {c.kbps}).get<double>(), c.bps) << c.kbps;
  }
}

}  // namespace
}  // namespace velmora::native_webrtc
