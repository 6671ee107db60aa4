// The runtime probe of a real session: the harness in "pc", the receiving test program in
// "tv". The probe ticks every 2 s, every third tick is periodic and samples webrtcbin's own
// statistics, and with verbose sender logs the flow heartbeat writes its line every 2 s.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/native_webrtc/layout_log.h"
#include "tests/native_webrtc/session/session_relay.h"

namespace velmora::native_webrtc {
namespace {

using namespace std::chrono_literals;
using testing::HookHarness;

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

TEST(RuntimeProbeRealPeer, ProbesPeriodicTelemetryStatisticsAndTheVerboseFlowLine) {
  auto setup = testing::set_up({"--test-hooks"});
  if (!setup && setup.error().not_permitted) {
    GTEST_SKIP() << "network namespaces cannot be made here: " << setup.error().text;
  }
  ASSERT_TRUE(setup) << setup.error().text;
  auto& h = *setup->harness;
  h.ok("set_runtime_debug_enabled", {{"enabled", true}, {"senderVerboseLogs", true}});
  auto receiver = testing::start_receiver(setup->net.tv);
  ASSERT_TRUE(receiver) << receiver.error();
  json::Value config = testing::sample_config();
  config["source_id"] = nullptr;
  config["capture_backend"] = "gdi";
  config["width"] = 640;
  config["height"] = 360;
  config["bitrate_kbps"] = 1500;
  auto outcome = testing::connect(h, *receiver, config);
  ASSERT_TRUE(outcome.failure.empty()) << outcome.failure;

  // Ticks 0 to 6 take 12 s; the bound only stops a hang.
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  while (h.events_of("runtime_stats_sample").size() < 3 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
  }
  auto started = h.events_of("runtime_probe_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["data"]["sender_verbose_logs_enabled"], true);
  auto periodic = h.events_of("sender_path_periodic");
  auto stats = h.events_of("runtime_stats_sample");
  ASSERT_GE(stats.size(), 3u);
  // One periodic record and one statistics request per three ticks.
  EXPECT_EQ(periodic.size(), stats.size());
  // A live record changes at every tick.
  EXPECT_GE(h.events_of("runtime_probe").size(), 7u);
  EXPECT_GE(h.events_of("sender_flow_probe").size(), 7u);
  EXPECT_GT(periodic.back()["data"]["sender_counters"]["totals"]["rtp_buffers"].get<int>(), 0);

  // Tick 0 comes before the peer connected: its reply has no transport entries yet.
  EXPECT_TRUE(stats[0]["data"]["summary"]["parsed_delta"].is_null());
  EXPECT_EQ(
      stats[0]["data"]["raw_excerpt"].get<std::string>().rfind("application/x-webrtc-stats { ", 0),
      0u);
  // The last reply comes a while after the peer connected (remote reports may still lag).
  const auto& connected = stats.back()["data"]["summary"];
  for (const char* key : {"contains_candidate_pair", "contains_outbound_rtp",
                          "contains_packets_sent", "contains_bytes_sent"}) {
    EXPECT_EQ(connected[key], true) << key;
  }
  EXPECT_TRUE(connected["candidate_pair_excerpt"].is_string());
  EXPECT_TRUE(connected["outbound_rtp_excerpt"].is_string());
  // The first entry that carries a counter is read, whichever webrtcbin lists first, so the
  // values themselves vary; that they are read and their deltas formed does not.
  EXPECT_TRUE(connected["parsed"]["packets_sent"].is_number_unsigned());
  EXPECT_TRUE(connected["parsed"]["bytes_sent"].is_number_unsigned());
  ASSERT_TRUE(connected["parsed_delta"].is_object());
  EXPECT_TRUE(connected["parsed_delta"]["packets_sent_delta"].is_number_unsigned());
  EXPECT_TRUE(connected["parsed_delta"]["bytes_sent_delta"].is_number_unsigned());
  auto stored = h.fn_ok("build_sender_path_snapshot", {false, nullptr, nullptr});
  EXPECT_TRUE(stored["bitrate_adaptation"]["latest_stats_delta"].is_object());

  // The heartbeat's line every 2 s: at least five in the twelve seconds and more.
  const std::string log = testing::harness_log_text(h.dir());
  EXPECT_GE(occurrences(log, "[Native WebRTC][SenderFlow] preenc_frames="), 5u);
  EXPECT_NE(log.find(" rtp_bytes="), std::string::npos);
  EXPECT_GE(occurrences(log, "[Native WebRTC][SenderPath] window="), 3u);

  EXPECT_EQ(h.call("stop_native_webrtc")["ok"], true);
  testing::quit(*receiver);
  setup->harness.reset();
}

}  // namespace
}  // namespace velmora::native_webrtc
