#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "native_webrtc/flow_probe.h"

namespace velmora::native_webrtc {
namespace {

using std::chrono::milliseconds;

struct Flow {
  json::Value preenc_delta = 30;
  json::Value encoded_delta = 30;
  json::Value rtp_delta = 0;
  bool encoded_active = true;
  bool rtp_active = false;
  json::Value last_rtp_ms_ago = 1500;
  double encoded_kbps = 900.0;
  double rtp_kbps = 0.0;

  json::Value report() const {
    return {{"delta_since_last_probe",
             {{"preenc_frames", preenc_delta},
              {"encoded_frames", encoded_delta},
              {"rtp_buffers", rtp_delta}}},
            {"activity",
             {{"encoded_active", encoded_active},
              {"rtp_active", rtp_active},
              {"last_rtp_ms_ago", last_rtp_ms_ago}}},
            {"window", {{"encoded_kbps", encoded_kbps}, {"rtp_kbps", rtp_kbps}}}};
  }
};

TEST(SenderFlowAssessment, DrainedQueue) {
  struct Case {
    std::int64_t buffers, bytes, time_ns;
    bool drained;
  };

  const Case cases[] = {
      {2, 6000, 2'000'000, false}, {2, 5600, 50'000'000, true},
      {2, 22400, 1'000'000, true}, {2, 22401, 0, false},
      {17, 0, 0, false},           {16, 22400, 1'000'000, true},
      {3, 5600, 1'000'001, false}, {0, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.buffers << " " << c.bytes << " " << c.time_ns);
    QueueLevels q{c.time_ns, c.buffers, c.bytes};
    EXPECT_EQ(is_queue_drained(q), c.drained);
    EXPECT_EQ(assess_sender_flow(q, Flow{}.report(), {})["queue"]["is_drained"], c.drained);
  }
}

TEST(SenderFlowAssessment, StallRules) {
  struct Case {
    const char* what;
    QueueLevels queue;
    Flow flow;
    bool with_queue_pressure, with_dry_rtp;
  };

  const QueueLevels empty{};
  const QueueLevels eight{0, 8, 30000};  // not drained: too many bytes
  const QueueLevels slow{20'000'000, 2, 6000};
  auto flow = [](auto change) {
    Flow f;
    change(f);
    return f;
  };
  const std::vector<Case> cases{
      {"8 buffers queued, RTP silent 1.5 s", eight, Flow{}, true, false},
      {"20 ms queued", slow, Flow{}, true, false},
      {"7 buffers and 19 ms queued", {19'999'999, 7, 9600}, Flow{}, false, false},
      {"RTP silent 1499 ms", eight, flow([](Flow& f) { f.last_rtp_ms_ago = 1499; }), false, false},
      {"an empty queue and a dry RTP path", empty, Flow{}, false, true},
      {"RTP at 1 kbit/s still dry", empty, flow([](Flow& f) { f.rtp_kbps = 1.0; }), false, true},
      {"RTP above 1 kbit/s", empty, flow([](Flow& f) { f.rtp_kbps = 1.01; }), false, false},
      {"encoder under 900 kbit/s", empty, flow([](Flow& f) { f.encoded_kbps = 899.9; }), false,
       false},
      {"RTP buffers passed", eight, flow([](Flow& f) { f.rtp_delta = 1; }), false, false},
      {"RTP delta of another type", empty, flow([](Flow& f) { f.rtp_delta = "0"; }), false, true},
      {"no RTP buffer ever", eight, flow([](Flow& f) { f.last_rtp_ms_ago = nullptr; }), false,
       false},
      {"no frames since the last tick", eight, flow([](Flow& f) { f.preenc_delta = 0; }), false,
       false},
      {"pre-encode delta absent", empty, flow([](Flow& f) { f.preenc_delta = nullptr; }), false,
       false},
      {"encoder idle", empty, flow([](Flow& f) { f.encoded_delta = 0; }), false, false},
      {"RTP counted as active", empty, flow([](Flow& f) { f.rtp_active = true; }), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = assess_sender_flow(c.queue, c.flow.report(), {});
    EXPECT_EQ(answer["sender_stall_with_queue_pressure"], c.with_queue_pressure);
    EXPECT_EQ(answer["sender_stall_with_dry_rtp"], c.with_dry_rtp);
    const bool stall = c.with_queue_pressure || c.with_dry_rtp;
    EXPECT_EQ(answer["sender_stall_detected"], stall);
    EXPECT_EQ(answer["actionable"], stall);
    EXPECT_EQ(answer["sender"], c.flow.report());
  }
}

TEST(SenderFlowAssessment, OverrunBursts) {
  struct Case {
    std::size_t count;
    std::optional<milliseconds> since_last;
    QueueLevels queue;
    bool pressure;
  };

  const QueueLevels full{2'000'000, 2, 6000};
  const Case cases[] = {
      {3, milliseconds(2500), full, true}, {3, milliseconds(2600), full, false},
      {2, milliseconds(100), full, false}, {3, milliseconds(100), QueueLevels{}, false},
      {3, std::nullopt, full, false},
  };
  Flow quiet;
  quiet.preenc_delta = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " overruns");
    OverrunEvidence evidence{c.count, c.since_last};
    auto answer = assess_sender_flow(c.queue, quiet.report(), evidence);
    EXPECT_EQ(answer["overrun_pressure_detected"], c.pressure);
    EXPECT_EQ(answer["actionable"], c.pressure);
    EXPECT_EQ(answer["recent_overrun_count"], c.count);
    EXPECT_EQ(answer["last_overrun_ms_ago"],
              c.since_last ? json::Value(c.since_last->count()) : json::Value(nullptr));
  }
}

TEST(SenderFlowAssessment, UnusableReport) {
  auto answer = assess_sender_flow(QueueLevels{}, json::Value("not a report"), {});
  EXPECT_EQ(answer["actionable"], false);
  EXPECT_EQ(answer["window"], json::Value({{"encoded_kbps", 0.0}, {"rtp_kbps", 0.0}}));
  EXPECT_EQ(answer["sender"], "not a report");

  Flow odd;
  odd.encoded_kbps = std::nan("");
  odd.rtp_kbps = INFINITY;
  answer = assess_sender_flow(QueueLevels{}, odd.report(), {});
  EXPECT_EQ(answer["window"], json::Value({{"encoded_kbps", nullptr}, {"rtp_kbps", nullptr}}));
  EXPECT_EQ(answer["sender_stall_with_dry_rtp"], false);
}

}  // namespace
}  // namespace velmora::native_webrtc
