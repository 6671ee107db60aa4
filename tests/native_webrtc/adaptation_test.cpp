// Frame-rate and resolution adaptation through the harness's hooks on the manual clock: the
// restore after a quiet receiver, the early backoff's ladder and gates, the resolution tiers
// and their application to an idle fit stage.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

constexpr const char* kRateCaps =
    "videotestsrc ! capsfilter name=capture_rate_caps caps=video/x-raw,framerate=8/1"
    " ! capsfilter name=preencode_rate_caps caps=video/x-raw,framerate=8/1 ! fakesink";

std::string caps_of(HookHarness& h, const char* name) {
  return h.fn_ok("read_caps_filter_state", {name})["caps"].get<std::string>();
}

TEST(FramerateRestore, AfterFiveQuietSecondsUnlessRecoveryHoldsIt) {
  struct Case {
    const char* name;
    json::Value recovery;
    int quiet_ms;
    bool restored;
  };

  const json::Value escalated{{"receiver_issue_reduced_framerate_applied", true},
                              {"receiver_issue_escalated_framerate_applied", true}};
  auto with = [&escalated](json::Value more) {
    json::Value v = escalated;
    v.update(more);
    return v;
  };
  const std::vector<Case> cases = {
      {"escalated, 5000 ms quiet", escalated, 5000, true},
      {"escalated, 4999 ms quiet", escalated, 4999, false},
      {"waiting for the drain", with({{"waiting_for_queue_drain", true}}), 60000, false},
      {"recovery active", with({{"active", true}}), 60000, false},
      {"nothing lowered", json::Value::object(), 60000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HookHarness h;
    auto config = testing::sample_config();
    config["capture_backend"] = "gdi";
    h.ok("test_native_state", {{"config", config},
                               {"congestion_recovery", c.recovery},
                               {"bitrate_adaptation", {{"last_receiver_issue_ms_ago", 0}}}});
    h.ok("test_native_pipeline", {{"launch", kRateCaps}, {"state", "ready"}});
    h.ok("test_native_clock", {{"advance_ms", c.quiet_ms}});
    h.fn_ok("restore_framerate_after_receiver_issue");
    auto restored = h.events_of("receiver_issue_framerate_restored");
    ASSERT_EQ(restored.size(), c.restored ? 1u : 0u);
    auto recovery =
        h.fn_ok("build_sender_path_snapshot", {false, nullptr, nullptr})["congestion_recovery"];
    if (c.restored) {
      EXPECT_EQ(restored[0]["data"]["restored_from_fps"], 8);
      EXPECT_EQ(restored[0]["data"]["restored_to_fps"], 30);
      EXPECT_EQ(restored[0]["data"]["quiet_for_ms"], c.quiet_ms);
      EXPECT_EQ(caps_of(h, "capture_rate_caps"), "video/x-raw, framerate=(fraction)30/1");
      EXPECT_EQ(caps_of(h, "preencode_rate_caps"), "video/x-raw, framerate=(fraction)30/1");
      EXPECT_EQ(recovery["receiver_issue_escalated_framerate_applied"], false);
      EXPECT_EQ(recovery["receiver_issue_reduced_framerate_applied"], false);
    } else {
      EXPECT_EQ(caps_of(h, "capture_rate_caps"), "video/x-raw, framerate=(fraction)8/1");
    }
  }
}

TEST(FramerateRestore, AFailedRestoreKeepsTheFlags) {
  HookHarness h;
  h.ok("test_native_state",
       {{"config", testing::sample_config()},
        {"congestion_recovery", {{"receiver_issue_reduced_framerate_applied", true}}},
        {"bitrate_adaptation", {{"last_receiver_issue_ms_ago", 6000}}}});
  h.ok("test_native_pipeline", {{"launch", "fakesrc ! fakesink"}, {"state", "ready"}});
  h.fn_ok("restore_framerate_after_receiver_issue");
  auto failed = h.events_of("receiver_issue_framerate_restore_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["data"]["active_target_framerate"], 12);
  EXPECT_EQ(failed[0]["data"]["error"], "capture_rate_caps element not found");
  EXPECT_EQ(h.fn_ok("build_sender_path_snapshot",
                    {false, nullptr,
                     nullptr})["congestion_recovery"]["receiver_issue_reduced_framerate_applied"],
            true);
}

json::Value backlog(std::uint32_t width,
                    std::uint32_t height,
                    std::uint64_t time_ms,
                    std::uint64_t buffers,
                    std::uint64_t bytes,
                    json::Value last_rtp) {
  return {{"bitrate_adaptation", {{"current_width", width}, {"current_height", height}}},
          {"rtp_output_queue",
           {{"current_level_time", time_ms * 1000000},
            {"current_level_buffers", buffers},
            {"current_level_bytes", bytes}}},
          {"sender_counters", {{"activity", {{"last_rtp_ms_ago", last_rtp}}}}}};
}

TEST(PreBackoff, LadderAndBacklogGates) {
  HookHarness h;

  struct Step {
    std::uint32_t ceiling;
    json::Value target;
  };

  for (const auto& s : std::vector<Step>{{5000, 4550},
                                         {4000, 3550},
                                         {3000, 2650},
                                         {2500, 2150},
                                         {2000, 1750},
                                         {1800, 1700},
                                         {1700, 1699},
                                         {801, 800},
                                         {800, nullptr}}) {
    SCOPED_TRACE(s.ceiling);
    EXPECT_EQ(h.fn_ok("pre_backoff_target", {s.ceiling, 800}), s.target);
  }

  struct Gate {
    const char* name;
    json::Value runtime;
    bool detected;
  };

  const std::vector<Gate> gates = {
      {"24 buffers", backlog(1280, 720, 120, 24, 0, 0), true},
      {"24,576 bytes", backlog(1280, 720, 120, 0, 24576, 0), true},
      {"RTP 250 ms ago", backlog(1280, 720, 120, 0, 0, 250), true},
      {"23 buffers, 24,575 bytes, 249 ms", backlog(1280, 720, 500, 23, 24575, 249), false},
      {"1280 x 719", backlog(1280, 719, 500, 100, 100000, 1000), false},
      {"119 ms queued", backlog(1920, 1080, 119, 100, 100000, 1000), false},
      {"no RTP seen counts as 0", backlog(1280, 720, 120, 0, 0, nullptr), false},
      {"missing everything", json::Value::object(), false},
  };
  for (const auto& g : gates) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(h.fn_ok("sender_backlog_detected", {g.runtime}), g.detected);
  }
  // A strong backlog on a transport that is not connected changes nothing.
  h.ok("test_native_pipeline", {{"launch", "fakesrc ! fakesink"}, {"state", "ready"}});
  h.ok("test_native_state",
       {{"bitrate_adaptation", {{"learned_ceiling_kbps", 3000}, {"floor_bitrate_kbps", 800}}}});
  h.fn_ok("apply_sender_backlog_pre_backoff", {backlog(1280, 720, 200, 30, 30000, 300)});
  EXPECT_TRUE(h.events_of("sender_backlog_pre_backoff_applied").empty());
}

TEST(ResolutionTiers, BySizeBitrateAndReceiverHold) {
  struct Case {
    std::uint32_t w, h, kbps;
    json::Value issue_age_ms;
    const char* tier;
    std::uint32_t out_w, out_h;
  };

  const std::vector<Case> cases = {
      {1920, 1080, 1800, nullptr, "full", 1920, 1080},
      {1920, 1080, 1700, nullptr, "full", 1920, 1080},
      {1920, 1080, 1200, nullptr, "mid", 640, 360},
      {1920, 1080, 1000, nullptr, "mid", 640, 360},
      {1920, 1080, 800, nullptr, "startup", 320, 180},
      {1920, 1080, 2500, 3000, "receiver_issue_hold", 1280, 720},
      {1920, 1080, 2500, 14999, "receiver_issue_hold", 1280, 720},
      {1920, 1080, 2500, 15000, "full", 1920, 1080},
      {1920, 1080, 1200, 3000, "mid", 640, 360},
      {1280, 720, 2500, 3000, "full", 1280, 720},
      {1280, 720, 1200, nullptr, "mid", 640, 360},
      {1281, 721, 1700, nullptr, "full", 1280, 720},
      {854, 480, 100, nullptr, "requested_low_res_locked", 854, 480},
      {640, 481, 1200, nullptr, "mid", 640, 480},
      {0, 1080, 800, nullptr, "startup", 2, 1080},
  };
  HookHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.kbps));
    EXPECT_EQ(h.fn_ok("choose_resolution", {c.w, c.h, c.kbps, c.issue_age_ms}),
              json::Value({{"tier", c.tier}, {"width", c.out_w}, {"height", c.out_h}}));
  }
}

constexpr const char* kIdleFitStage =
    "videotestsrc ! capsfilter name=precompose_scale_caps ! compositor name=fit_comp ! "
    "capsfilter name=fit_outcaps ! fakesink";

TEST(ResolutionAdaptation, AppliesTheTierOnceAndLocksWindowCapture) {
  HookHarness h;
  auto config = testing::sample_config();
  config["width"] = 1920;
  config["height"] = 1080;
  config["source_width"] = 1920;
  config["source_height"] = 1080;
  h.ok("test_native_state", {{"config", config},
                             {"bitrate_adaptation",
                              {{"requested_width", 1920},
                               {"requested_height", 1080},
                               {"current_width", 1920},
                               {"current_height", 1080},
                               {"last_receiver_issue_ms_ago", 3000}}}});
  h.ok("test_native_pipeline", {{"launch", kIdleFitStage}, {"state", "ready"}});
  auto record = h.fn_ok("apply_resolution_adaptation", {"receiver_reported_stall", 2500});
  ASSERT_TRUE(record.is_object()) << record.dump();
  EXPECT_EQ(record["reason"], "receiver_reported_stall:receiver_issue_hold:hold=12000ms");
  EXPECT_EQ(record["target_width"], 1280);
  EXPECT_EQ(record["target_height"], 720);
  EXPECT_EQ(caps_of(h, "fit_outcaps"),
            "video/x-raw, width=(int)1280, height=(int)720, pixel-aspect-ratio=(fraction)1/1");
  EXPECT_EQ(h.events_of("resolution_adaptation_downshift_applied").size(), 1u);
  auto group =
      h.fn_ok("build_sender_path_snapshot", {false, nullptr, nullptr})["bitrate_adaptation"];
  EXPECT_EQ(group["current_width"], 1280);
  EXPECT_EQ(group["current_height"], 720);
  EXPECT_EQ(record["layout"]["runtime"]["fit_width"], 1280);
  // The same size again changes nothing and records nothing.
  EXPECT_EQ(h.fn_ok("apply_resolution_adaptation", {"again", 2500}), nullptr);
  EXPECT_EQ(h.events_of("resolution_adaptation_downshift_applied").size(), 1u);
  // Past the hold the full size comes back.
  h.ok("test_native_clock", {{"advance_ms", 12000}});
  EXPECT_EQ(h.fn_ok("apply_resolution_adaptation", {"probe_up", 2500})["reason"], "probe_up:full");
  EXPECT_EQ(h.events_of("resolution_adaptation_upshift_applied").size(), 1u);

  config["source_id"] = "window-4242";
  h.ok("test_native_state", {{"config", config}});
  EXPECT_EQ(h.fn_ok("apply_resolution_adaptation", {"backoff", 800}), nullptr);
  auto locked = h.events_of("resolution_adaptation_skipped_window_capture");
  ASSERT_EQ(locked.size(), 1u);
  EXPECT_EQ(locked[0]["data"]["strategy"], "window_capture_requested_resolution_locked");
  EXPECT_EQ(caps_of(h, "fit_outcaps"),
            "video/x-raw, width=(int)1920, height=(int)1080, pixel-aspect-ratio=(fraction)1/1");
}

}  // namespace
}  // namespace velmora::native_webrtc
