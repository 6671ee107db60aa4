// Bitrate control through the harness's hooks on the manual clock: the clamp and its outcomes
// on real encoder elements, the tiered backoff, and the once-a-minute telemetry.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

// The locations of the "native-webrtc-debug" events sent before this call, in order: a marker
// event sent now arrives after all of them.
std::vector<std::string> debug_locations(HookHarness& h) {
  h.fn_ok("emit_native_webrtc_debug", {"T", "test:marker", "marker", nullptr});
  std::vector<std::string> seen;
  for (;;) {
    auto event = h.wait_event("native-webrtc-debug");
    if (!event.is_object() || event["location"] == "test:marker") {
      return seen;
    }
    seen.push_back(event["location"].get<std::string>());
  }
}

json::Value apply(HookHarness& h, int target) {
  return h.fn_ok("apply_encoder_bitrate", {"test_reason", target, "test_stage", "test message",
                                           "test:location", "test debug"});
}

struct ClampCase {
  const char* name;
  const char* encoder;
  json::Value group;
  int target;
  json::Value record;  // the members checked
  const char* stage;   // of the recent event
  json::Value group_after;
};

TEST(BitrateControl, ClampAndOutcomesOnRealEncoders) {
  const json::Value limits{{"floor_bitrate_kbps", 800},      {"max_allowed_bitrate_kbps", 6000},
                           {"startup_bitrate_kbps", 1000},   {"learned_ceiling_kbps", 2000},
                           {"stable_for_ms", 5000},          {"last_downshift_ms_ago", nullptr},
                           {"last_upshift_ms_ago", nullptr}, {"last_adjusted_ms_ago", nullptr}};
  auto with = [&limits](json::Value changes) {
    json::Value group = limits;
    group.update(changes);
    return group;
  };
  const std::vector<ClampCase> cases = {
      {"a floor of 0 is a floor of 1",
       "openh264enc bitrate=5000 max-bitrate=5300",
       with({{"floor_bitrate_kbps", 0}}),
       0,
       {{"new_bitrate_kbps", 1}, {"new_max_bitrate_kbps", 301}, {"current_bitrate_kbps", 5000}},
       "test_stage",
       {{"learned_ceiling_kbps", 1}, {"current_max_bitrate_kbps", 301}}},
      {"a limit below the floor pins both values to the floor",
       "openh264enc bitrate=5000 max-bitrate=5300",
       with({{"max_allowed_bitrate_kbps", 500}}),
       3000,
       {{"new_bitrate_kbps", 800}, {"new_max_bitrate_kbps", 800}},
       "test_stage",
       {{"learned_ceiling_kbps", 800}, {"current_max_bitrate_kbps", 800}}},
      {"a downshift ends the stable window",
       "openh264enc bitrate=1200 max-bitrate=1500",
       limits,
       900,
       {{"current_bitrate_kbps", 1200},
        {"current_max_bitrate_kbps", 1500},
        {"new_bitrate_kbps", 900},
        {"new_max_bitrate_kbps", 1200},
        {"bitrate_updated", true},
        {"max_bitrate_updated", true},
        {"encoder", "selected_encoder"}},
       "test_stage",
       {{"learned_ceiling_kbps", 900},
        {"current_max_bitrate_kbps", 1200},
        {"last_adjusted_ms_ago", 0},
        {"last_downshift_ms_ago", 0},
        {"last_upshift_ms_ago", nullptr},
        {"stable_for_ms", nullptr}}},
      {"an upshift starts the stable window",
       "openh264enc bitrate=1200 max-bitrate=1500",
       limits,
       7000,
       {{"new_bitrate_kbps", 6000}, {"new_max_bitrate_kbps", 6000}},
       "test_stage",
       {{"learned_ceiling_kbps", 6000},
        {"last_upshift_ms_ago", 0},
        {"last_downshift_ms_ago", nullptr},
        {"stable_for_ms", 0}}},
      {"an encoder without max-bitrate",
       "x264enc bitrate=2000",
       limits,
       1500,
       {{"current_max_bitrate_kbps", 2300},
        {"new_max_bitrate_kbps", 1800},
        {"bitrate_updated", true},
        {"max_bitrate_updated", false}},
       "test_stage",
       {{"learned_ceiling_kbps", 1500}, {"current_max_bitrate_kbps", 1800}}},
      {"an encoder without either property",
       "identity",
       limits,
       1000,
       {{"current_bitrate_kbps", 2000},
        {"current_max_bitrate_kbps", 2300},
        {"bitrate_updated", false},
        {"max_bitrate_updated", false}},
       "test_stage_unsupported",
       {{"learned_ceiling_kbps", 2000},
        {"stable_for_ms", 5000},
        {"last_adjusted_ms_ago", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HookHarness h;
    h.ok("test_native_pipeline",
         {{"launch", std::string(c.encoder) + " name=selected_encoder"}, {"state", "ready"}});
    h.ok("test_native_state", {{"bitrate_adaptation", c.group}});
    auto record = apply(h, c.target);
    for (const auto& [key, value] : c.record.items()) {
      EXPECT_EQ(record[key], value) << key;
    }
    auto events = h.events_of(c.stage);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["data"], record);
    auto group =
        h.fn_ok("build_sender_path_snapshot", {false, nullptr, nullptr})["bitrate_adaptation"];
    for (const auto& [key, value] : c.group_after.items()) {
      EXPECT_EQ(group[key], value) << key;
    }
    bool applied = record["bitrate_updated"] == true || record["max_bitrate_updated"] == true;
    auto locations = debug_locations(h);
    EXPECT_EQ(locations,
              applied ? std::vector<std::string>{"test:location"} : std::vector<std::string>{});
    auto calls = h.fn_ok("resolution_adaptation_calls");
    EXPECT_EQ(calls.size(), applied ? 1u : 0u);
    if (record.contains("new_bitrate_kbps") && applied) {
      EXPECT_EQ(calls[0]["bitrate_kbps"], record["new_bitrate_kbps"]);
      EXPECT_EQ(calls[0]["reason"], "test_reason");
      EXPECT_EQ(h.fn_ok("read_property_text", {"selected_encoder", "bitrate"}),
                "(guint) " + record["new_bitrate_kbps"].dump());
    }
  }
}

TEST(BitrateControl, TheSameTargetTwiceIsSkippedAndStillFollowedByTheResolution) {
  HookHarness h;
  h.ok("test_native_pipeline",
       {{"launch", "x264enc name=selected_encoder bitrate=2000"}, {"state", "ready"}});
  h.fn_ok("reset_bitrate_adaptation", {4000, 2000, 1280, 720, 1280, 720, 6000});
  EXPECT_EQ(apply(h, 1500)["new_bitrate_kbps"], 1500);
  auto second = apply(h, 1500);
  EXPECT_EQ(second, json::Value({{"reason", "test_reason"},
                                 {"action", "skipped_same_target"},
                                 {"current_bitrate_kbps", 1500},
                                 {"current_max_bitrate_kbps", 1800},
                                 {"target_bitrate_kbps", 1500},
                                 {"target_max_bitrate_kbps", 1800}}));
  auto skipped = h.events_of("test_stage_skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]["message"], "Skipped encoder bitrate adjustment because target already "
                                   "matches current encoder settings");
  EXPECT_EQ(debug_locations(h), std::vector<std::string>{"test:location"});
  EXPECT_EQ(h.fn_ok("resolution_adaptation_calls"),
            json::Value::parse(R"([{"bitrate_kbps":1500,"reason":"test_reason"},
                                   {"bitrate_kbps":1500,"reason":"test_reason"}])"));
}

TEST(BitrateControl, NoEncoderOrAPoisonedGroupChangesNothing) {
  HookHarness h;
  h.ok("test_native_pipeline", {{"launch", "identity name=other"}, {"state", "ready"}});
  EXPECT_TRUE(apply(h, 1000).is_null());
  EXPECT_TRUE(h.snapshot()["recent_events"].empty());

  h.ok("test_native_pipeline",
       {{"launch", "x264enc name=selected_encoder bitrate=2000"}, {"state", "ready"}});
  h.ok("test_native_state", {{"bitrate_adaptation", {{"learned_ceiling_kbps", 3000}}},
                             {"poison", {"bitrate_adaptation"}}});
  EXPECT_TRUE(apply(h, 1000).is_null());
  EXPECT_TRUE(h.fn_ok("apply_tiered_bitrate_backoff", {"receiver_reported_stall"}).is_null());
  EXPECT_TRUE(h.snapshot()["recent_events"].empty());
  EXPECT_EQ(h.fn_ok("read_property_text", {"selected_encoder", "bitrate"}), "(guint) 2000");
  EXPECT_EQ(h.fn_ok("resolution_adaptation_calls"), json::Value::array());
}

TEST(BitrateControl, TieredBackoffSteps) {
  struct Step {
    int ceiling;
    int target;
  };

  const std::vector<Step> steps = {{5000, 3250}, {2000, 1400}, {1700, 1400}, {1699, 1200},
                                   {1500, 1200}, {1201, 1200}, {1100, 1099}, {900, 800}};
  HookHarness h;
  h.ok("test_native_pipeline",
       {{"launch", "openh264enc name=selected_encoder"}, {"state", "ready"}});
  for (const auto& step : steps) {
    SCOPED_TRACE(step.ceiling);
    h.fn_ok("set_uint_property", {"selected_encoder", "bitrate", step.ceiling});
    h.fn_ok("set_uint_property", {"selected_encoder", "max-bitrate", step.ceiling + 300});
    h.ok("test_native_state", {{"bitrate_adaptation",
                                {{"learned_ceiling_kbps", step.ceiling},
                                 {"floor_bitrate_kbps", 800},
                                 {"max_allowed_bitrate_kbps", 6000}}}});
    auto record = h.fn_ok("apply_tiered_bitrate_backoff", {"rtp_output_queue_overrun"});
    EXPECT_EQ(record["reason"], "rtp_output_queue_overrun");
    EXPECT_EQ(record["current_bitrate_kbps"], step.ceiling);
    EXPECT_EQ(record["new_bitrate_kbps"], step.target);
  }
  auto applied = h.events_of("encoder_bitrate_backoff_applied");
  ASSERT_EQ(applied.size(), steps.size());
  EXPECT_EQ(applied[0]["message"], "Applied tiered encoder bitrate backoff after congestion");
  auto locations = debug_locations(h);
  ASSERT_EQ(locations.size(), steps.size());
  EXPECT_EQ(locations[0], "native_webrtc:bitrate_adaptation:downshift");

  h.ok("test_native_state", {{"bitrate_adaptation", {{"learned_ceiling_kbps", 800}}}});
  EXPECT_EQ(h.fn_ok("apply_tiered_bitrate_backoff", {"sender_path_critical_auto"}),
            json::Value({{"reason", "sender_path_critical_auto"},
                         {"action", "skipped"},
                         {"current_bitrate_kbps", 800},
                         {"floor_kbps", 800}}));
  auto skipped = h.events_of("encoder_bitrate_backoff_skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(
      skipped[0]["message"],
      "Skipped emergency encoder bitrate backoff because encoder is already at floor bitrate");
  EXPECT_EQ(debug_locations(h),
            std::vector<std::string>{"native_webrtc:bitrate_adaptation:at_floor"});
  EXPECT_EQ(h.fn_ok("read_property_text", {"selected_encoder", "bitrate"}), "(guint) 800");
}

TEST(BitrateControl, MinuteTelemetryAtMostOnceEvery60Seconds) {
  HookHarness h;
  h.ok("test_native_pipeline",
       {{"launch", "capsfilter name=capture_rate_caps caps=video/x-raw,framerate=30000/1001 ! "
                   "openh264enc name=selected_encoder bitrate=2500 max-bitrate=2800"},
        {"state", "ready"}});
  h.fn_ok("reset_bitrate_adaptation", {4000, 3000, 1920, 1080, 1280, 720, 6000});
  h.ok(
      "test_native_state",
      {{"bitrate_adaptation",
        {{"last_receiver_issue_ms_ago", 4000},
         {"stable_for_ms", 1000},
         {"latest_stats", {{"packets_lost", -2}, {"packets_sent", 900}, {"bytes_sent", 1000000}}}}},
       {"congestion_recovery", {{"active", true}}}});
  auto telemetry = [&h](int preenc_delta) {
    h.fn_ok("log_minute_bitrate_telemetry", {120000000, 40, preenc_delta, 70, 15});
    return h.events_of("bitrate_adaptation_minute_telemetry");
  };
  auto first = telemetry(59);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["message"], "Periodic bitrate adaptation telemetry snapshot");
  auto data = first[0]["data"];
  EXPECT_EQ(data["actual_preencode_fps"], 29.5);
  EXPECT_EQ(data["capture_fps"], 29);
  EXPECT_TRUE(data["preencode_fps"].is_null());
  EXPECT_EQ(data["current_bitrate_kbps"], 2500);
  EXPECT_EQ(data["current_max_bitrate_kbps"], 2800);
  EXPECT_EQ(data["learned_ceiling_kbps"], 3000);
  EXPECT_EQ(data["requested_width"], 1920);
  EXPECT_EQ(data["current_width"], 1280);
  EXPECT_EQ(data["stable_for_ms"], 1000);
  EXPECT_EQ(data["receiver_issue_gate_remaining_ms"], 8000);
  EXPECT_EQ(data["receiver_issue_resolution_hold_remaining_ms"], 11000);
  EXPECT_EQ(data["fast_recovery_active"], true);
  EXPECT_EQ(data["queue_time_ns"], 120000000);
  EXPECT_EQ(data["queue_buffers"], 40);
  EXPECT_EQ(data["sender"],
            json::Value(
                {{"preenc_frames_delta", 59}, {"rtp_buffers_delta", 70}, {"last_rtp_ms_ago", 15}}));
  EXPECT_EQ(data["recovery"], json::Value({{"active", true}, {"waiting_for_queue_drain", false}}));
  EXPECT_EQ(data["stats"], json::Value({{"round_trip_time_ms", nullptr},
                                        {"packets_lost", -2},
                                        {"packets_sent", 900},
                                        {"bytes_sent", 1000000},
                                        {"nack_count", nullptr},
                                        {"pli_count", nullptr}}));
  EXPECT_TRUE(data["stats_delta"].is_null());
  EXPECT_EQ(debug_locations(h),
            std::vector<std::string>{"native_webrtc:bitrate_adaptation:minute_telemetry"});

  h.ok("test_native_clock", {{"advance_ms", 30000}});
  EXPECT_EQ(telemetry(1).size(), 1u);
  h.ok("test_native_clock", {{"advance_ms", 29999}});
  EXPECT_EQ(telemetry(1).size(), 1u);
  h.ok("test_native_clock", {{"advance_ms", 1}});
  auto second = telemetry(1);
  ASSERT_EQ(second.size(), 2u);
  data = second[1]["data"];
  EXPECT_EQ(data["actual_preencode_fps"], 0.5);
  EXPECT_EQ(data["stable_for_ms"], 61000);
  EXPECT_TRUE(data["receiver_issue_gate_remaining_ms"].is_null());
  EXPECT_TRUE(data["receiver_issue_resolution_hold_remaining_ms"].is_null());
  EXPECT_EQ(data["fast_recovery_active"], false);
}

}  // namespace
}  // namespace velmora::native_webrtc
