// The congestion recovery's abort on a failed transport, against a real peer: the harness runs
// inside a network namespace this test makes (libnice ignores loopback), its webrtcbin
// "webrtc" negotiating in-process with a receiving webrtcbin "peer" over a veth pair, the
// peer's candidates pointing at an address nobody holds, so the connectivity checks fail (an
// established transport on GStreamer 1.22 never reports failure when its peer goes away). The
// next tick aborts and ends before the probe-up and the telemetry.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/netns.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

constexpr const char* kSenderLaunch =
    "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240 "
    " ! capsfilter name=capture_rate_caps caps=video/x-raw,framerate=12/1 ! videoconvert"
    " ! videorate drop-only=true name=preencode_videorate"
    " ! capsfilter name=preencode_rate_caps caps=video/x-raw,framerate=12/1"
    " ! x264enc name=selected_encoder bitrate=1500 tune=zerolatency speed-preset=ultrafast"
    " key-int-max=30 ! rtph264pay config-interval=-1 pt=96"
    " ! application/x-rtp,media=video,encoding-name=H264,payload=96"
    " ! queue name=rtp_output_queue ! webrtc."
    " webrtcbin name=webrtc bundle-policy=max-bundle"
    " webrtcbin name=peer bundle-policy=max-bundle";

std::vector<std::string> stages_of(HookHarness& h) {
  std::vector<std::string> out;
  auto events = h.snapshot()["recent_events"];
  for (const auto& e : events) {
    out.push_back(e["stage"].get<std::string>());
  }
  return out;
}

TEST(RecoveryRealPeer, FailedTransportAbortsAndEndsTheTick) {
  auto netns = velmora::testing::Netns::create(velmora::testing::unique_netns_name("vrecov-"));
  if (!netns && netns.error().not_permitted) {
    GTEST_SKIP() << "network namespaces cannot be made here: " << netns.error().text;
  }
  ASSERT_TRUE(netns) << netns.error().text;
  ASSERT_TRUE(velmora::testing::run_ip({"-n", netns->name(), "link", "set", "lo", "up"}));
  const std::string link = "vra" + std::to_string(::getpid());
  auto veth = velmora::testing::add_veth_pair(
      {&*netns, link, "10.213.48.1/29"},
      {&*netns, "vrb" + std::to_string(::getpid()), "10.213.48.2/29"});
  ASSERT_TRUE(veth) << veth.error().text;

  std::unique_ptr<HookHarness> harness;
  // Forked from a thread inside the namespace, the harness stays there.
  auto started = netns->run_inside([&] { harness = std::make_unique<HookHarness>(); });
  ASSERT_TRUE(started) << started.error();
  auto& h = *harness;
  auto config = testing::sample_config();
  config["capture_backend"] = "gdi";
  h.ok("test_native_state", {{"config", config}});
  h.ok("test_native_pipeline", {{"launch", kSenderLaunch}});
  // On the veth pair's subnet, but no interface has it.
  auto failed = h.fn("pair_test_peer", {"10.213.48.5"});
  ASSERT_EQ(failed["ok"], true) << failed.dump();
  // Bounds a hang only: libnice gives the checks up after their retransmissions.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (h.fn_ok("is_webrtc_failed") != true && std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_EQ(h.fn_ok("is_webrtc_failed"), true)
      << h.fn_ok("read_property_text", {"webrtc", "ice-connection-state"});

  // Draining at 12 fps after a reduction from 30.
  const json::Value recovery{{"active", true},
                             {"waiting_for_queue_drain", true},
                             {"pending_resync_keyframe", true},
                             {"reduced_framerate_applied", true},
                             {"recent_overruns_ms_ago", {3000, 2000, 1000}},
                             {"last_overrun_ms_ago", 1000},
                             {"last_status_ms_ago", 0}};
  // Due: the telemetry, and a stable window the probe-up (not eligible here) would end.
  const json::Value group{{"max_allowed_bitrate_kbps", 6000},
                          {"learned_ceiling_kbps", 1500},
                          {"stable_for_ms", 5000},
                          {"last_minute_telemetry_ms_ago", nullptr}};
  h.ok("test_native_state", {{"congestion_recovery", recovery}, {"bitrate_adaptation", group}});
  ASSERT_EQ(h.fn("run_native_webrtc_monitor", {nullptr, nullptr})["ok"], true);
  EXPECT_EQ(stages_of(h), (std::vector<std::string>{"congestion_recovery_framerate_restored",
                                                    "congestion_recovery_aborted"}));
  auto events = h.snapshot()["recent_events"];
  EXPECT_EQ(events[0]["data"]["capture"]["caps"], "video/x-raw,framerate=30/1");
  EXPECT_EQ(events[0]["data"]["capture"]["reason"], "congestion_recovery_abort");
  EXPECT_EQ(events[0]["message"], "Restored capture framerate after congestion recovery aborted");
  auto aborted = events[1]["data"];
  EXPECT_EQ(aborted["reason"], "transport_failed");
  EXPECT_EQ(aborted["waiting_for_queue_drain"], true);
  EXPECT_EQ(aborted["pending_resync_keyframe"], true);
  EXPECT_TRUE(aborted.contains("queue_time_ns"));
  EXPECT_TRUE(aborted.contains("queue_buffers"));

  auto snapshot = h.fn_ok("build_sender_path_snapshot", {false, nullptr, nullptr});
  const auto& r = snapshot["congestion_recovery"];
  EXPECT_EQ(r["active"], false);
  EXPECT_EQ(r["waiting_for_queue_drain"], false);
  EXPECT_EQ(r["reduced_framerate_applied"], false);
  EXPECT_EQ(r["recent_overrun_count"], 0);
  EXPECT_EQ(r["last_exited_ms_ago"], 0);
  // No probe-up ran: its ineligible tick would have ended the stable window.
  EXPECT_EQ(snapshot["bitrate_adaptation"]["stable_for_ms"], 5000);

  harness.reset();
}

}  // namespace
}  // namespace velmora::native_webrtc
