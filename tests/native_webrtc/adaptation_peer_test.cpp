// The receiver-issue and early-backoff paths that need a connected transport: the harness
// inside a network namespace this test makes, its test pipeline's webrtcbin "webrtc" paired
// with a receiving webrtcbin "peer" in-process, and a gate behind the RTP queue that can hold
// it full.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/netns.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

constexpr const char* kSenderLaunch =
    "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240"
    " ! capsfilter name=capture_rate_caps caps=video/x-raw,framerate=30/1 ! videoconvert"
    " ! videorate drop-only=true name=preencode_videorate"
    " ! capsfilter name=preencode_rate_caps caps=video/x-raw,framerate=30/1"
    " ! x264enc name=selected_encoder bitrate=1500 tune=zerolatency speed-preset=ultrafast"
    " key-int-max=30 ! rtph264pay config-interval=-1 pt=96"
    " ! application/x-rtp,media=video,encoding-name=H264,payload=96"
    " ! queue name=rtp_output_queue max-size-buffers=20 max-size-bytes=0 max-size-time=0"
    " ! identity name=rtp_gate ! webrtc."
    " webrtcbin name=webrtc bundle-policy=max-bundle"
    " webrtcbin name=peer bundle-policy=max-bundle";

json::Value strong_backlog() {
  return {{"bitrate_adaptation", {{"current_width", 1280}, {"current_height", 720}}},
          {"rtp_output_queue",
           {{"current_level_time", 200000000},
            {"current_level_buffers", 30},
            {"current_level_bytes", 30000}}},
          {"sender_counters", {{"activity", {{"last_rtp_ms_ago", 300}}}}}};
}

TEST(AdaptationRealPeer, ConnectedReportsAndTheEarlyBackoff) {
  auto netns = velmora::testing::Netns::create(velmora::testing::unique_netns_name("vadapt-"));
  if (!netns && netns.error().not_permitted) {
    GTEST_SKIP() << "network namespaces cannot be made here: " << netns.error().text;
  }
  ASSERT_TRUE(netns) << netns.error().text;
  ASSERT_TRUE(velmora::testing::run_ip({"-n", netns->name(), "link", "set", "lo", "up"}));
  const std::string id = std::to_string(::getpid());
  auto veth = velmora::testing::add_veth_pair({&*netns, "vaa" + id, "10.213.49.1/30"},
                                              {&*netns, "vab" + id, "10.213.49.2/30"});
  ASSERT_TRUE(veth) << veth.error().text;
  std::unique_ptr<HookHarness> harness;
  auto started = netns->run_inside([&] { harness = std::make_unique<HookHarness>(); });
  ASSERT_TRUE(started) << started.error();
  auto& h = *harness;
  auto config = testing::sample_config();
  config["capture_backend"] = "gdi";
  h.ok("test_native_state", {{"config", config}, {"running", true}});
  h.ok("test_native_pipeline", {{"launch", kSenderLaunch}, {"state", "playing"}});
  auto paired = h.fn("pair_test_peer");
  ASSERT_EQ(paired["ok"], true) << paired.dump();
  ASSERT_EQ(h.fn_ok("is_webrtc_connected"), true);

  // Sender recovery running: no frame-rate step, but the keyframe still goes out.
  h.ok("test_native_state", {{"congestion_recovery", {{"active", true}}}});
  auto held = h.ok("notify_native_webrtc_receiver_issue", {{"issueType", "receiver_stalled"}});
  EXPECT_EQ(held["receiver_issue_framerate"],
            json::Value({{"applied", false}, {"reason", "not_needed_or_sender_recovery_active"}}));
  EXPECT_EQ(held["flow_first_keyframe_request"]["request_source"], "receiver_issue_flow_first");
  EXPECT_EQ(h.fn_ok("read_property_text", {"capture_rate_caps", "caps"}),
            "(GstCaps) video/x-raw, framerate=(fraction)30/1");

  // The queue held full and an overrun burst: actionable evidence; at the floor the backoff's
  // "skipped" record still counts as applied.
  h.fn_ok("set_uint_property", {"rtp_gate", "sleep-time", 500000});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto level = [&] {
    return h.fn_ok("read_numeric_property", {"rtp_output_queue", "current-level-buffers"})
        .get<std::int64_t>();
  };
  // The gate lets a buffer out every 0.5 s, so a second read can come before the next one is in.
  std::int64_t held_level = 0;
  while ((held_level = level()) < 20 && std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_GE(held_level, 20);
  h.ok("test_native_state",
       {{"congestion_recovery",
         {{"active", false},
          {"recent_overruns_ms_ago", {300, 200, 100}},
          {"last_overrun_ms_ago", 100}}},
        {"bitrate_adaptation", {{"learned_ceiling_kbps", 800}, {"floor_bitrate_kbps", 800}}}});
  auto skipped = h.ok("notify_native_webrtc_receiver_issue", {{"issueType", "ice_restart"}});
  EXPECT_EQ(skipped["recent_issue_count"], 2);
  EXPECT_EQ(skipped["sender_congestion_evidence"]["actionable"], true);
  EXPECT_EQ(skipped["backoff_applied"], true);
  EXPECT_EQ(skipped["backoff"]["action"], "skipped");
  EXPECT_FALSE(skipped.contains("receiver_issue_framerate"));
  h.fn_ok("set_uint_property", {"rtp_gate", "sleep-time", 0});

  // The early backoff at a 720p-class backlog: 3000 -> 2650, then not again within 5 s.
  h.ok("test_native_state", {{"bitrate_adaptation",
                              {{"learned_ceiling_kbps", 3000},
                               {"max_allowed_bitrate_kbps", 6000},
                               {"last_downshift_ms_ago", nullptr}}}});
  h.fn_ok("apply_sender_backlog_pre_backoff", {strong_backlog()});
  EXPECT_EQ(h.fn_ok("read_numeric_property", {"selected_encoder", "bitrate"}), 2650);
  h.ok("test_native_state", {{"bitrate_adaptation", {{"last_downshift_ms_ago", nullptr}}}});
  h.ok("test_native_clock", {{"advance_ms", 4999}});
  h.fn_ok("apply_sender_backlog_pre_backoff", {strong_backlog()});
  EXPECT_EQ(h.fn_ok("read_numeric_property", {"selected_encoder", "bitrate"}), 2650);
  // The bitrate change and the early backoff record share the stage key.
  json::Value records = json::Value::array();
  for (const auto& e : h.events_of("sender_backlog_pre_backoff_applied")) {
    if (e["data"].contains("backlog_strength_detected")) {
      records.push_back(e["data"]);
    }
  }
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["queue_time_ms"], 200);
  EXPECT_EQ(records[0]["last_downshift_ms_ago"], nullptr);
  EXPECT_EQ(records[0]["backoff"]["new_bitrate_kbps"], 2650);
  harness.reset();
}

}  // namespace
}  // namespace velmora::native_webrtc
