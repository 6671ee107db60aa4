// The statistics-text helpers, the flow report and its log line, queue levels and the sender
// flow probe, through the harness's hooks on its manual clock.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/json/writer.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

std::uint64_t wall_ms(HookHarness& h) {
  return h.ok("test_native_clock")["wall_ms"].get<std::uint64_t>();
}

struct Snap {
  std::uint64_t preenc_frames = 0, preenc_bytes = 0, encoded_frames = 0, encoded_bytes = 0,
                rtp_buffers = 0, rtp_bytes = 0, last_preenc_at_ms = 0, last_encoded_at_ms = 0,
                last_rtp_at_ms = 0, captured_at_ms = 0;

  json::Value to_json() const {
    return {{"preenc_frames", preenc_frames},
            {"preenc_bytes", preenc_bytes},
            {"encoded_frames", encoded_frames},
            {"encoded_bytes", encoded_bytes},
            {"rtp_buffers", rtp_buffers},
            {"rtp_bytes", rtp_bytes},
            {"last_preenc_at_ms", last_preenc_at_ms},
            {"last_encoded_at_ms", last_encoded_at_ms},
            {"last_rtp_at_ms", last_rtp_at_ms},
            {"captured_at_ms", captured_at_ms}};
  }
};

TEST(StatisticsTexts, FieldsNumbersAndExcerpts) {
  const std::string stats =
      "rtp-outbound-stats, ssrc: (guint) 3344, packets-sent: (guint64) 1200, "
      "bytes-sent: (guint64) 12.5e3, packets-lost: (gint64) -3, nack-count: (guint) +42, "
      "pli-count: (guint64) 18446744073709551615, fir-count: (guint64) 18446744073709551616, "
      "current-round-trip-time: (double) 0.0125, remote-id: (string) none, "
      "round-trip-time: (double) 0.5, kind:";

  struct Case {
    std::string name;
    json::Value field;
    json::Value number;
  };

  const std::vector<Case> cases{
      // past a type name with digits in it
      {"packets-sent", "1200", 1200},
      {"ssrc", "3344", 3344},
      // a letter ends the run; a fraction or a sign is no unsigned number
      {"bytes-sent", "12.5", nullptr},
      {"packets-lost", "-3", nullptr},
      {"nack-count", "42", 42},
      {"pli-count", "18446744073709551615", 18446744073709551615ULL},
      {"fir-count", "18446744073709551616", nullptr},
      {"current-round-trip-time", "0.0125", nullptr},
      // a plain substring search: the tail of the longer name comes first
      {"round-trip-time", "0.0125", nullptr},
      // the scan runs on to the first sign or digit, here the dash of the next name
      {"remote-id", "-", nullptr},
      // no field, nothing after the colon
      {"jitter", nullptr, nullptr},
      {"kind", nullptr, nullptr},
  };
  HookHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(h.fn_ok("extract_stats_field", {stats, c.name}), c.field);
    EXPECT_EQ(h.fn_ok("extract_stats_i64", {stats, c.name}), c.number);
  }
  EXPECT_EQ(h.fn_ok("extract_stats_i64", {"packets-sent: (guint64) +", "packets-sent"}), nullptr);

  struct Excerpt {
    std::string text;
    std::string needle;
    json::Value excerpt;
  };

  const std::string long_text(100, 'a');
  const std::string tail(300, 'z');
  const std::vector<Excerpt> excerpts{
      // a match at 10 starts at 0; line feeds become blanks, carriage returns stay
      {"0123456789outbound-rtp\nx\r\ny", "outbound-rtp", "0123456789outbound-rtp x\r y"},
      // 80 bytes before, 220 after
      {long_text + "NEEDLE" + tail, "NEEDLE",
       std::string(80, 'a') + "NEEDLE" + tail.substr(0, 220)},
      // a bound inside a two-byte character moves inwards
      {"\xc3\xa9" + std::string(79, 'b') + "hit", "hit", std::string(79, 'b') + "hit"},
      {"hit" + std::string(219, 'c') + "\xc3\xa9", "hit", "hit" + std::string(219, 'c')},
      {"nothing here", "candidate-pair", nullptr},
  };
  for (const auto& e : excerpts) {
    EXPECT_EQ(h.fn_ok("excerpt_around_match", {e.text, e.needle}), e.excerpt) << e.text;
  }
}

TEST(FlowReport, WindowsDeltasAndAges) {
  HookHarness h;
  const std::uint64_t now = wall_ms(h);

  // No previous snapshot: a 2000 ms window from zero; fractions written as such.
  Snap first;
  first.preenc_frames = 60;
  first.preenc_bytes = 6000;
  first.last_preenc_at_ms = now - 40;
  first.last_encoded_at_ms = now + 1;  // in the future: no age
  first.captured_at_ms = now;
  EXPECT_EQ(json::write_compact(h.fn_ok("build_sender_counters", {first.to_json(), nullptr})),
            R"({"activity":{"encoded_active":false,"last_encoded_ms_ago":null,)"
            R"("last_preenc_ms_ago":40,"last_rtp_ms_ago":null,"preenc_active":true,)"
            R"("rtp_active":false},"delta_since_last_probe":{"encoded_bytes":0,)"
            R"("encoded_frames":0,"preenc_bytes":6000,"preenc_frames":60,"rtp_buffers":0,)"
            R"("rtp_bytes":0},"totals":{"encoded_bytes":0,"encoded_frames":0,)"
            R"("preenc_bytes":6000,"preenc_frames":60,"rtp_buffers":0,"rtp_bytes":0},)"
            R"("window":{"avg_encoded_bytes_per_frame":0.0,"avg_preenc_bytes_per_frame":100.0,)"
            R"("avg_rtp_bytes_per_buffer":0.0,"encoded_fps":0.0,"encoded_kbps":0.0,)"
            R"("interval_ms":2000,"preenc_fps":30.0,"preenc_kbps":24.0,)"
            R"("rtp_buffers_per_frame":0.0,"rtp_buffers_per_sec":0.0,"rtp_kbps":0.0}})");

  struct Case {
    const char* what;
    Snap current, previous;
    std::uint64_t interval_ms;
    json::Value delta, activity;  // the members checked
    json::Value window;
  };

  Snap busy{90, 9000, 90, 90000, 400, 480000, now - 5, now - 6, now - 7, now};
  Snap before{30, 3000, 30, 30000, 100, 120000, 0, 0, 0, now - 1000};
  Snap zeroed = before;
  zeroed.captured_at_ms = 0;
  Snap later = before;
  later.captured_at_ms = now + 5;
  Snap same_time = before;
  same_time.captured_at_ms = now;
  Snap restarted{10, 1000, 10, 10000, 50, 60000, now - 5, now - 6, now - 7, now};
  Snap rtp_only = before;
  rtp_only.rtp_buffers = 160;
  rtp_only.rtp_bytes = 192000;
  rtp_only.captured_at_ms = now;
  const std::vector<Case> cases{
      {"a one-second window",
       busy,
       before,
       1000,
       {{"preenc_frames", 60}, {"rtp_buffers", 300}, {"rtp_bytes", 360000}},
       {{"preenc_active", true}, {"rtp_active", true}, {"last_rtp_ms_ago", 7}},
       {{"preenc_fps", 60.0},
        {"encoded_kbps", 480.0},
        {"rtp_buffers_per_sec", 300.0},
        {"avg_rtp_bytes_per_buffer", 1200.0},
        {"rtp_buffers_per_frame", 5.0}}},
      {"previous taken at 0",
       busy,
       zeroed,
       2000,
       {{"preenc_frames", 60}},
       {},
       {{"preenc_fps", 30.0}}},
      {"previous later", busy, later, 2000, {{"preenc_frames", 60}}, {}, {}},
      {"previous at the same time", busy, same_time, 2000, {}, {}, {}},
      {"counters zeroed since",
       restarted,
       before,
       1000,
       {{"preenc_frames", 0}, {"rtp_bytes", 0}},
       {{"preenc_active", false}, {"encoded_active", false}, {"rtp_active", false}},
       {{"avg_preenc_bytes_per_frame", 0.0},
        {"avg_rtp_bytes_per_buffer", 0.0},
        {"preenc_fps", 0.0}}},
      {"rtp without frames",
       rtp_only,
       before,
       1000,
       {{"preenc_frames", 0}, {"rtp_buffers", 60}},
       {{"rtp_active", true}, {"preenc_active", false}},
       {{"rtp_buffers_per_frame", 0.0},
        {"avg_preenc_bytes_per_frame", 0.0},
        {"avg_rtp_bytes_per_buffer", 1200.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto report = h.fn_ok("build_sender_counters", {c.current.to_json(), c.previous.to_json()});
    EXPECT_EQ(report["window"]["interval_ms"], c.interval_ms);
    EXPECT_EQ(report["totals"]["preenc_frames"], c.current.preenc_frames);
    for (const auto& [key, value] : c.delta.items()) {
      EXPECT_EQ(report["delta_since_last_probe"][key], value) << key;
    }
    for (const auto& [key, value] : c.activity.items()) {
      EXPECT_EQ(report["activity"][key], value) << key;
    }
    for (const auto& [key, value] : c.window.items()) {
      EXPECT_EQ(report["window"][key], value) << key;
      EXPECT_TRUE(report["window"][key].is_number_float()) << key;
    }
  }

  // Null as current: a fresh snapshot of the state's counters on the state's clock.
  h.ok("test_native_state",
       {{"counters", Snap{3, 30, 2, 20, 1, 10, now - 100, now - 200, now - 300, 0}.to_json()}});
  h.ok("test_native_clock", {{"advance_ms", 50}});
  auto fresh = h.fn_ok("build_sender_counters", {nullptr, nullptr});
  EXPECT_EQ(fresh["totals"], json::Value({{"preenc_frames", 3},
                                          {"preenc_bytes", 30},
                                          {"encoded_frames", 2},
                                          {"encoded_bytes", 20},
                                          {"rtp_buffers", 1},
                                          {"rtp_bytes", 10}}));
  EXPECT_EQ(fresh["activity"]["last_rtp_ms_ago"], 350);
}

TEST(FlowReport, CountersLine) {
  HookHarness h;
  const std::uint64_t now = wall_ms(h);
  Snap current{90, 9000, 88, 91234, 400, 480000, now - 5, 0, now - 7, now};
  Snap previous{30, 3000, 30, 30000, 100, 120000, 0, 0, 0, now - 3000};
  auto report = h.fn_ok("build_sender_counters", {current.to_json(), previous.to_json()});

  struct Case {
    const char* what;
    json::Value report;
    std::string line;
  };

  const std::string empty_line =
      "window=0ms preenc_frames=0 (+0) encoded_frames=0 (+0) preenc_bytes=0 (+0) encoded_bytes=0 "
      "(+0) rtp_buffers=0 (+0) rtp_bytes=0 (+0) preenc_fps=0.0 encoded_fps=0.0 preenc_kbps=0 "
      "encoded_kbps=0 rtp_kbps=0 rtp_buf_per_s=0.0 avg_frame_bytes=0 avg_encoded_bytes=0 "
      "avg_rtp_bytes=0 last_preenc_ms_ago=never last_encoded_ms_ago=never last_rtp_ms_ago=never";
  const std::vector<Case> cases{
      {"a report", report,
       "window=3000ms preenc_frames=90 (+60) encoded_frames=88 (+58) preenc_bytes=9000 (+6000) "
       "encoded_bytes=91234 (+61234) rtp_buffers=400 (+300) rtp_bytes=480000 (+360000) "
       "preenc_fps=20.0 encoded_fps=19.3 preenc_kbps=16 encoded_kbps=163 rtp_kbps=960 "
       "rtp_buf_per_s=100.0 avg_frame_bytes=100 avg_encoded_bytes=1056 avg_rtp_bytes=1200 "
       "last_preenc_ms_ago=5 last_encoded_ms_ago=never last_rtp_ms_ago=7"},
      {"null", nullptr, empty_line},
      {"no members", json::Value::object(), empty_line},
      {"members of the wrong kind",
       {{"totals", "x"},
        {"delta_since_last_probe", json::Value::array()},
        {"window", {{"interval_ms", -5}, {"preenc_fps", "fast"}, {"rtp_kbps", true}}},
        {"activity", {{"last_preenc_ms_ago", -1}, {"last_rtp_ms_ago", 1.5}}}},
       empty_line},
      {"integers as rates, fractions as counts",
       {{"window", {{"interval_ms", 2000.0}, {"preenc_fps", 30}, {"rtp_kbps", 1200}}},
        {"totals", {{"preenc_frames", 7}}},
        {"activity", {{"last_encoded_ms_ago", 0}}}},
       "window=0ms preenc_frames=7 (+0) encoded_frames=0 (+0) preenc_bytes=0 (+0) encoded_bytes=0 "
       "(+0) rtp_buffers=0 (+0) rtp_bytes=0 (+0) preenc_fps=30.0 encoded_fps=0.0 preenc_kbps=0 "
       "encoded_kbps=0 rtp_kbps=1200 rtp_buf_per_s=0.0 avg_frame_bytes=0 avg_encoded_bytes=0 "
       "avg_rtp_bytes=0 last_preenc_ms_ago=never last_encoded_ms_ago=0 last_rtp_ms_ago=never"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.fn_ok("format_sender_counters_line", {c.report}), c.line) << c.what;
  }
}

TEST(QueueLevels, ByName) {
  HookHarness h;
  ASSERT_TRUE(h.ok("test_native_pipeline",
                   {{"launch", "queue name=rtp_output_queue ! fakesink"}, {"state", "ready"}})
                  .is_null());
  EXPECT_EQ(h.fn_ok("read_queue_levels", {"rtp_output_queue"}),
            json::Value({{"name", "rtp_output_queue"},
                         {"current_level_buffers", 0},
                         {"current_level_bytes", 0},
                         {"current_level_time", 0},
                         {"current_level_time_ms", 0}}));
  EXPECT_EQ(h.fn_ok("read_queue_levels", {"video_input_queue"}), nullptr);
  // An element without the properties: each level null.
  auto sink = h.fn_ok("read_queue_levels", {"fakesink0"});
  EXPECT_EQ(sink["current_level_time"], nullptr);
  EXPECT_EQ(sink["current_level_time_ms"], nullptr);
  EXPECT_EQ(sink["current_level_bytes"], nullptr);
}

// Frames enter and the encoder produces 900 kbit/s, the output queue is empty, no RTP leaves.
class FlowProbe : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(h_.ok("test_native_pipeline",
                      {{"launch", "queue name=rtp_output_queue ! fakesink"}, {"state", "ready"}})
                    .is_null());
    now_ = wall_ms(h_);
  }

  // Counters now and the runtime probe's last snapshot `window_ms` ago.
  void set_flow(std::uint64_t window_ms,
                std::uint64_t last_rtp_at_ms,
                std::uint64_t encoded_bytes,
                std::uint64_t preenc_now = 90) {
    Snap previous{30, 3000, 30, 30000, 500, 600000, 0, 0, 0, now_ - window_ms};
    Snap current{preenc_now, 9000, 90,   30000 + encoded_bytes, 500,
                 600000,     now_, now_, last_rtp_at_ms,        0};
    h_.ok("test_native_state",
          {{"counters", current.to_json()}, {"last_sender_flow_snapshot", previous.to_json()}});
  }

  json::Value probe() { return h_.fn_ok("probe_sender_flow"); }

  HookHarness h_;
  std::uint64_t now_ = 0;
};

TEST_F(FlowProbe, DryRtpStallOnTheClock) {
  set_flow(500, now_, 225000);
  auto answer = probe();
  EXPECT_EQ(answer["available"], true);
  EXPECT_EQ(answer["sender_stall_with_dry_rtp"], false) << answer.dump();  // RTP seen just now
  EXPECT_EQ(answer["queue"],
            json::Value({{"buffers", 0}, {"bytes", 0}, {"is_drained", true}, {"time_ns", 0}}));
  EXPECT_EQ(answer["recent_overrun_count"], 0);
  EXPECT_EQ(answer["last_overrun_ms_ago"], nullptr);
  EXPECT_EQ(answer["overrun_pressure_detected"], false);

  h_.ok("test_native_clock", {{"advance_ms", 1499}});
  answer = probe();
  EXPECT_EQ(answer["sender"]["activity"]["last_rtp_ms_ago"], 1499);
  EXPECT_EQ(answer["actionable"], false);

  // 1.5 s of RTP silence over a 2000 ms window at exactly 900 kbit/s.
  h_.ok("test_native_clock", {{"advance_ms", 1}});
  answer = probe();
  EXPECT_EQ(answer["window"], json::Value({{"encoded_kbps", 900.0}, {"rtp_kbps", 0.0}}));
  EXPECT_EQ(answer["sender_stall_with_dry_rtp"], true);
  EXPECT_EQ(answer["sender_stall_with_queue_pressure"], false);
  EXPECT_EQ(answer["sender_stall_detected"], true);
  EXPECT_EQ(answer["actionable"], true);
  // The report is the one against the last snapshot, passed on whole.
  Snap previous{30, 3000, 30, 30000, 500, 600000, 0, 0, 0, now_ - 500};
  EXPECT_EQ(answer["sender"], h_.fn_ok("build_sender_counters", {nullptr, previous.to_json()}));
}

TEST_F(FlowProbe, NoStallWithoutEvidence) {
  struct Case {
    const char* what;
    bool rtp_seen;
    std::uint64_t encoded_bytes;
    std::uint64_t preenc_now;
  };

  const std::vector<Case> cases{
      {"encoder just under 900 kbit/s", true, 224999, 90},
      {"no RTP buffer ever seen", false, 225000, 90},
      {"no frames since the last tick", true, 225000, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_flow(2000, c.rtp_seen ? now_ - 1500 : 0, c.encoded_bytes, c.preenc_now);
    auto answer = probe();
    EXPECT_EQ(answer["sender_stall_detected"], false);
    EXPECT_EQ(answer["actionable"], false);
  }

  // An unusable last snapshot counts as none: the deltas are the totals.
  set_flow(2000, now_ - 1500, 225000);
  h_.ok("test_native_state", {{"poison", {"last_sender_flow_snapshot"}}});
  auto answer = probe();
  EXPECT_EQ(answer["sender"]["window"]["interval_ms"], 2000);
  EXPECT_EQ(answer["sender"]["delta_since_last_probe"]["preenc_frames"], 90);
}

// The overrun history comes from the recovery record; a drained queue is no overrun pressure.
TEST_F(FlowProbe, OverrunsFromTheRecoveryRecord) {
  set_flow(2000, now_ - 100, 225000);
  h_.ok("test_native_state",
        {{"congestion_recovery",
          {{"recent_overruns_ms_ago", {3000, 2000, 1000}}, {"last_overrun_ms_ago", 1000}}}});
  auto answer = probe();
  EXPECT_EQ(answer["recent_overrun_count"], 3) << answer.dump();
  EXPECT_EQ(answer["last_overrun_ms_ago"], 1000);
  EXPECT_EQ(answer["queue"]["is_drained"], true);
  EXPECT_EQ(answer["overrun_pressure_detected"], false);

  h_.ok("test_native_state", {{"poison", {"congestion_recovery"}}});
  answer = probe();
  EXPECT_EQ(answer["recent_overrun_count"], 0);
  EXPECT_EQ(answer["last_overrun_ms_ago"], nullptr);
}

TEST_F(FlowProbe, WithoutTheOutputQueue) {
  const json::Value missing{
      {"available", false}, {"actionable", false}, {"reason", "rtp_output_queue_missing"}};
  ASSERT_TRUE(h_.ok("test_native_pipeline",
                    {{"launch", "queue name=video_input_queue ! fakesink"}, {"state", "ready"}})
                  .is_null());
  EXPECT_EQ(probe(), missing);
  ASSERT_TRUE(h_.ok("test_native_pipeline", {{"launch", nullptr}}).is_null());
  EXPECT_EQ(probe(), missing);
}

}  // namespace
}  // namespace velmora::native_webrtc
