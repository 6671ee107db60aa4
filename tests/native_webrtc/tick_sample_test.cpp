// The tick sample through the harness's hooks on the manual clock: the drained rule's edges,
// the stall rule over RTP queues held at known levels, and the configured frame rates.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

std::uint64_t wall_ms(HookHarness& h) {
  return h.ok("test_native_clock")["wall_ms"].get<std::uint64_t>();
}

// Two snapshots 2 s apart: pre-encode frames arriving, no RTP buffers, the last RTP buffer
// `last_rtp_ms_ago` before now (0: never).
json::Value snapshots(std::uint64_t now_ms, std::uint64_t last_rtp_ms_ago) {
  std::uint64_t last_rtp = last_rtp_ms_ago == 0 ? 0 : now_ms - last_rtp_ms_ago;
  json::Value previous{{"preenc_frames", 100},
                       {"rtp_buffers", 500},
                       {"last_rtp_at_ms", last_rtp},
                       {"captured_at_ms", now_ms - 2000}};
  json::Value current{{"preenc_frames", 160},
                      {"rtp_buffers", 500},
                      {"last_preenc_at_ms", now_ms},
                      {"last_rtp_at_ms", last_rtp},
                      {"captured_at_ms", now_ms}};
  return {current, previous};
}

json::Value sample(HookHarness& h, std::uint64_t last_rtp_ms_ago) {
  auto pair = snapshots(wall_ms(h), last_rtp_ms_ago);
  return h.fn_ok("sample_sender_tick",
                 {testing::flow_snapshot(pair[0]), testing::flow_snapshot(pair[1])});
}

TEST(TickSample, DrainedRuleEdges) {
  struct Case {
    std::int64_t time_ns, buffers, bytes;
    bool drained;
  };

  const std::vector<Case> cases{
      {1000000, 3, 22400, true},  {1000000, 3, 22401, false},
      {1000001, 3, 22400, false}, {1000000, 17, 22400, false},
      {1000000, 16, 22400, true}, {90000000, 2, 5600, true},
      {2000000, 2, 5601, false},  {1000000, 2, 22400, true},
      {1000001, 2, 5600, true},   {0, 0, 0, true},
  };
  HookHarness h;
  for (const auto& c : cases) {
    EXPECT_EQ(h.fn_ok("is_queue_drained", {c.time_ns, c.buffers, c.bytes}), c.drained)
        << c.time_ns << " ns, " << c.buffers << " buffers, " << c.bytes << " bytes";
  }
}

TEST(TickSample, NoRtpOutputQueueNoSample) {
  HookHarness h;
  EXPECT_TRUE(h.fn_ok("sample_sender_tick", {nullptr, nullptr}).is_null());
  h.ok("test_native_pipeline", {{"launch", "identity name=selected_encoder"}, {"state", "ready"}});
  EXPECT_TRUE(h.fn_ok("sample_sender_tick", {nullptr, nullptr}).is_null());
}

TEST(TickSample, StallNeedsQuietRtpAndAFullQueue) {
  HookHarness h;
  testing::hold_rtp_queue(h, 8, 1000);
  auto quiet = sample(h, 1499);
  EXPECT_EQ(quiet["queue_buffers"], 8);
  EXPECT_EQ(quiet["queue_bytes"], 8000);
  EXPECT_EQ(quiet["queue_time_ns"], 0);
  EXPECT_EQ(quiet["queue_drained"], true);
  EXPECT_EQ(quiet["preenc_frames_delta"], 60);
  EXPECT_EQ(quiet["rtp_buffers_delta"], 0);
  EXPECT_EQ(quiet["last_rtp_ms_ago"], 1499);
  EXPECT_EQ(quiet["window"]["interval_ms"], 2000);
  EXPECT_EQ(quiet["sender_flow_stall"], false);
  EXPECT_EQ(sample(h, 1500)["sender_flow_stall"], true);
  // No RTP buffer ever seen: the age is missing and there is no stall.
  auto never = sample(h, 0);
  EXPECT_EQ(never["last_rtp_ms_ago"], 0);
  EXPECT_EQ(never["sender_flow_stall"], false);
  // Missing flow values count as zero.
  auto empty =
      h.fn_ok("sample_sender_tick", {testing::flow_snapshot(json::Value::object()), nullptr});
  EXPECT_EQ(empty["preenc_frames_delta"], 0);
  EXPECT_EQ(empty["sender_flow_stall"], false);

  // Seven buffers stall only with 20 ms or more queued.
  testing::hold_rtp_queue(h, 7, 1000);
  EXPECT_EQ(sample(h, 5000)["sender_flow_stall"], false);
  testing::hold_rtp_queue(h, 7, 1000, 100000);  // 10 ms a buffer
  auto timed = sample(h, 5000);
  EXPECT_GE(timed["queue_time_ns"].get<std::int64_t>(), 20000000);
  EXPECT_EQ(timed["sender_flow_stall"], true);
}

TEST(TickSample, ConfiguredFrameRates) {
  HookHarness h;
  h.ok("test_native_pipeline", {{"launch", "queue name=rtp_output_queue"}, {"state", "ready"}});
  auto rates = [&h] {
    auto s = h.fn_ok("sample_sender_tick", {nullptr, nullptr});
    return std::vector<int>{s["configured_fps"].get<int>(), s["reduced_fps"].get<int>(),
                            s["escalated_fps"].get<int>()};
  };
  EXPECT_EQ(rates(), (std::vector<int>{12, 12, 8}));
  auto config = testing::sample_config();
  h.ok("test_native_state", {{"config", config}});
  EXPECT_EQ(rates(), (std::vector<int>{30, 12, 8}));
  config["framerate"] = 10;
  h.ok("test_native_state", {{"config", config}});
  EXPECT_EQ(rates(), (std::vector<int>{10, 10, 8}));
  config["framerate"] = 0;
  h.ok("test_native_state", {{"config", config}});
  EXPECT_EQ(rates(), (std::vector<int>{0, 0, 0}));
  config["framerate"] = 30;
  h.ok("test_native_state", {{"config", config}, {"poison", {"config"}}});
  EXPECT_EQ(rates(), (std::vector<int>{12, 12, 8}));
}

}  // namespace
}  // namespace velmora::native_webrtc
