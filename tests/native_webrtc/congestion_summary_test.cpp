// The congestion evidence line and summary through the harness's hooks: the defaults of an
// empty snapshot, each reading's rule for a value it cannot use, and the summary's prefix.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

constexpr const char* kEmptyLine =
    "window=0ms preenc_fps=0.0 encoded_fps=0.0 preenc_kbps=0 encoded_kbps=0 rtp_kbps=0 "
    "preenc_bytes_delta=0 encoded_bytes_delta=0 rtp_bytes_delta=0 avg_frame_bytes=0 "
    "avg_encoded_bytes=0 avg_rtp_bytes=0 queue=0buf/0B/0ms last_rtp_ms_ago=never "
    "stats_bytes_sent_delta=n/a stats_packets_sent_delta=n/a rtt_ms=n/a nack_delta=n/a "
    "pli_delta=n/a lost_delta=n/a ri_count=0 ri_stage=none ri_target_fps=none ri_hold_ms=0 "
    "ri_backoff_gate=blocked ri_evidence=none";

// The field of the line that starts with `key`= (fields are separated by single spaces).
std::string field(const std::string& line, const std::string& key) {
  std::size_t start = 0;
  while (start <= line.size()) {
    auto end = std::min(line.find(' ', start), line.size());
    auto token = line.substr(start, end - start);
    if (token.starts_with(key + "=")) {
      return token;
    }
    start = end + 1;
  }
  return "<missing>";
}

struct FieldCase {
  const char* name;
  const char* snapshot;  // JSON text, kept as written (fractions and exponents matter)
  const char* expected;  // the field as written
};

TEST(CongestionSummary, EvidenceLineReadings) {
  HookHarness h;
  EXPECT_EQ(h.fn_ok("assess_sender_congestion", {json::Value::object()}), kEmptyLine);
  EXPECT_EQ(h.fn_ok("assess_sender_congestion", {nullptr}), kEmptyLine);
  EXPECT_EQ(h.fn_ok("assess_sender_congestion", {{{"sender_counters", 5}}}), kEmptyLine);

  const std::vector<FieldCase> cases = {
      {"window interval", R"({"sender_counters":{"window":{"interval_ms":2000}}})",
       "window=2000ms"},
      {"a negative interval", R"({"sender_counters":{"window":{"interval_ms":-5}}})", "window=0ms"},
      {"fps with one decimal", R"({"sender_counters":{"window":{"preenc_fps":29.96}}})",
       "preenc_fps=30.0"},
      {"an integer fps", R"({"sender_counters":{"window":{"encoded_fps":12}}})",
       "encoded_fps=12.0"},
      {"kbps without decimals", R"({"sender_counters":{"window":{"rtp_kbps":1234.4}}})",
       "rtp_kbps=1234"},
      {"a text number counts as 0", R"({"sender_counters":{"window":{"encoded_kbps":"9"}}})",
       "encoded_kbps=0"},
      {"byte delta", R"({"sender_counters":{"delta_since_last_probe":{"rtp_bytes":4096}}})",
       "rtp_bytes_delta=4096"},
      {"a delta written with an exponent",
       R"({"sender_counters":{"delta_since_last_probe":{"encoded_bytes":1e3}}})",
       "encoded_bytes_delta=0"},
      {"queue levels",
       R"({"rtp_output_queue":{"current_level_buffers":3,"current_level_bytes":4096,
           "current_level_time_ms":12}})",
       "queue=3buf/4096B/12ms"},
      {"a negative queue level is signed",
       R"({"rtp_output_queue":{"current_level_buffers":-1,"current_level_time_ms":-1}})",
       "queue=-1buf/0B/0ms"},
      {"last rtp", R"({"sender_counters":{"activity":{"last_rtp_ms_ago":0}}})",
       "last_rtp_ms_ago=0"},
      {"rtt", R"({"bitrate_adaptation":{"latest_stats":{"round_trip_time_ms":35}}})", "rtt_ms=35"},
      {"lost -3", R"({"bitrate_adaptation":{"latest_stats_delta":{"packets_lost_delta":-3}}})",
       "lost_delta=-3"},
      {"lost 2.5", R"({"bitrate_adaptation":{"latest_stats_delta":{"packets_lost_delta":2.5}}})",
       "lost_delta=n/a"},
      {"nack -1 is not unsigned",
       R"({"bitrate_adaptation":{"latest_stats_delta":{"nack_count_delta":-1}}})",
       "nack_delta=n/a"},
      {"stage", R"({"receiver_issue_runtime":{"framerate_stage":"reduced"}})", "ri_stage=reduced"},
      {"target fps 0", R"({"receiver_issue_runtime":{"active_target_fps":0}})", "ri_target_fps=0"},
      {"hold", R"({"receiver_issue_runtime":{"framerate_restore_hold_remaining_ms":700}})",
       "ri_hold_ms=700"},
      {"gate open", R"({"receiver_issue_runtime":{"sender_backoff_allowed":true}})",
       "ri_backoff_gate=open"},
      {"gate as a text", R"({"receiver_issue_runtime":{"sender_backoff_allowed":"true"}})",
       "ri_backoff_gate=blocked"},
      {"stall wins over overruns",
       R"({"receiver_issue_runtime":{"sender_congestion_evidence":
           {"sender_stall_detected":true,"overrun_pressure_detected":true}}})",
       "ri_evidence=sender_stall"},
      {"overruns alone",
       R"({"receiver_issue_runtime":{"sender_congestion_evidence":
           {"sender_stall_detected":false,"overrun_pressure_detected":true}}})",
       "ri_evidence=rtp_overrun"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto snapshot = json::parse(c.snapshot);
    ASSERT_TRUE(snapshot.has_value());
    auto line = h.fn_ok("assess_sender_congestion", {*snapshot}).get<std::string>();
    std::string expected = c.expected;
    EXPECT_EQ(field(line, expected.substr(0, expected.find('='))), expected) << line;
  }
}

TEST(CongestionSummary, SummaryPutsTheVerdictFirst) {
  HookHarness h;
  EXPECT_EQ(h.fn_ok("format_congestion_summary",
                    {json::Value::object(), json::Value::array(), "critical", 0, false}),
            std::string("severity=critical streak=0 escalated_by_streak=false reasons= ") +
                kEmptyLine);
  EXPECT_EQ(
      h.fn_ok(
          "format_congestion_summary",
          {json::Value::object(), {"rtp_stall", "encoded_rtp_gap"}, "warning", 4294967295u, true}),
      std::string("severity=warning streak=4294967295 escalated_by_streak=true "
                  "reasons=rtp_stall,encoded_rtp_gap ") +
          kEmptyLine);
}

}  // namespace
}  // namespace velmora::native_webrtc
