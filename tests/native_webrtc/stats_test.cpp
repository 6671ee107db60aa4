// The statistics reply through the harness's hooks: our rendering of GStreamer structures,
// the counters read from the text, their deltas across replies, the recorded excerpts and
// every way a promise ends.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

json::Value last_event(HookHarness& h, const std::string& stage) {
  auto events = h.events_of(stage);
  return events.empty() ? json::Value() : events.back();
}

json::Value stored_stats(HookHarness& h) {
  return h.fn_ok("build_sender_path_snapshot", {false, nullptr, nullptr})["bitrate_adaptation"];
}

TEST(StatsRendering, FieldsAreNameColonTypeAndValueWithNestedForms) {
  HookHarness h;
  h.ok("test_native_pipeline", {{"launch", "fakesrc ! fakesink"}, {"state", "ready"}});

  struct Case {
    const char* structure;
    const char* text;
  };

  const std::vector<Case> cases = {
      {"application/x-webrtc-stats", "application/x-webrtc-stats"},
      {"s, packets-sent=(guint64)1400, packets-lost=(gint64)-3, round-trip-time=(double)0.0125",
       "s { packets-sent: (guint64) 1400, packets-lost: (gint64) -3, round-trip-time: (gdouble) "
       "0.012500 }"},
      {"s, id=(string)\"rtp-1\", ok=(boolean)true", "s { id: (gchararray) \"rtp-1\", ok: "
                                                    "(gboolean) TRUE }"},
      {"s, inner=(structure)[outbound-rtp, pli-count=(guint)2]",
       "s { inner: Structure(outbound-rtp { pli-count: (guint) 2 }) }"},
      {"s, a=(int)<1, 2>, l=(int){ 3 }",
       "s { a: Array([(gint) 1, (gint) 2]), l: List([(gint) 3]) }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.structure);
    EXPECT_EQ(h.fn_ok("render_stats_structure", {c.structure}), c.text);
  }
}

// A rendered reply with the entries webrtcbin gives, and the counters in them.
std::string reply_text(const std::string& rtt_field,
                       const std::string& rtt,
                       const std::string& lost,
                       const std::string& sent) {
  return "application/x-webrtc-stats { rtp-candidate-pair: Structure(candidate-pair { "
         "selected: (gboolean) TRUE }), rtp-outbound: Structure(outbound-rtp { packets-sent: "
         "(guint64) " +
         sent +
         ", bytes-sent: (guint64) 90000, nack-count: (guint) 4, pli-count: (guint) 1 }), "
         "rtp-remote-inbound: Structure(remote-inbound-rtp { packets-lost: (gint64) " +
         lost + ", " + rtt_field + ": (gdouble) " + rtt + " }) }";
}

TEST(StatsSampling, CountersAndTheirDeltasAcrossReplies) {
  HookHarness h;
  h.ok("test_native_pipeline", {{"launch", "fakesrc ! fakesink"}, {"state", "ready"}});
  h.fn_ok("sample_webrtc_stats_text",
          {reply_text("current-round-trip-time", "0.0125", "-3", "1000")});
  auto first = last_event(h, "runtime_stats_sample");
  EXPECT_EQ(first["message"], "Native WebRTC stats sampled");
  EXPECT_EQ(first["data"]["summary"]["parsed"], json::Value({{"round_trip_time_ms", 13},
                                                             {"packets_lost", -3},
                                                             {"packets_sent", 1000},
                                                             {"bytes_sent", 90000},
                                                             {"nack_count", 4},
                                                             {"pli_count", 1}}));
  EXPECT_TRUE(first["data"]["summary"]["parsed_delta"].is_null());
  EXPECT_TRUE(stored_stats(h)["latest_stats_delta"].is_null());

  h.fn_ok("sample_webrtc_stats_text", {reply_text("round-trip-time", "0.0404", "2", "1400")});
  auto second = last_event(h, "runtime_stats_sample")["data"]["summary"];
  EXPECT_EQ(second["parsed"]["round_trip_time_ms"], 40);
  EXPECT_EQ(second["parsed_delta"], json::Value({{"packets_lost_delta", 5},
                                                 {"packets_sent_delta", 400},
                                                 {"bytes_sent_delta", 0},
                                                 {"nack_count_delta", 0},
                                                 {"pli_count_delta", 0}}));
  EXPECT_EQ(stored_stats(h)["latest_stats_delta"]["packets_sent_delta"], 400);

  // Going down gives 0; a missing counter is null and its delta absent; the next value after
  // it is its own delta; no round trip at all is null.
  h.fn_ok("sample_webrtc_stats_text",
          {"s { outbound-rtp: Structure(outbound-rtp { packets-sent: (guint64) 900 }) }"});
  auto third = last_event(h, "runtime_stats_sample")["data"]["summary"];
  EXPECT_EQ(third["parsed_delta"]["packets_sent_delta"], 0);
  EXPECT_TRUE(third["parsed"]["packets_lost"].is_null());
  EXPECT_TRUE(third["parsed"]["round_trip_time_ms"].is_null());
  EXPECT_TRUE(third["parsed_delta"]["packets_lost_delta"].is_null());
  h.fn_ok("sample_webrtc_stats_text", {reply_text("round-trip-time", "x", "-7", "950")});
  auto fourth = last_event(h, "runtime_stats_sample")["data"]["summary"];
  EXPECT_EQ(fourth["parsed_delta"]["packets_lost_delta"], 0);  // a stored absence, negative now
  EXPECT_EQ(fourth["parsed_delta"]["bytes_sent_delta"], 90000);
  EXPECT_TRUE(fourth["parsed"]["round_trip_time_ms"].is_null());
}

TEST(StatsSampling, SummaryAndRawExcerptBounds) {
  HookHarness h;
  // No candidate pair: that member is false and null, the others still filled.
  const std::string without_pair =
      "s { outbound-rtp: Structure(outbound-rtp { packets-sent: (guint64) 5 }) }";
  h.fn_ok("sample_webrtc_stats_text", {without_pair});
  auto data = last_event(h, "runtime_stats_sample")["data"];
  EXPECT_EQ(data["summary"]["contains_candidate_pair"], false);
  EXPECT_TRUE(data["summary"]["candidate_pair_excerpt"].is_null());
  EXPECT_EQ(data["summary"]["contains_outbound_rtp"], true);
  EXPECT_EQ(data["summary"]["contains_packets_sent"], true);
  EXPECT_EQ(data["summary"]["contains_round_trip_time"], false);
  EXPECT_TRUE(data["summary"]["outbound_rtp_excerpt"].is_string());
  EXPECT_EQ(data["raw_excerpt"], without_pair);

  for (std::size_t size : {1800u, 1801u}) {
    SCOPED_TRACE(size);
    std::string text = "s { bytes-sent: (guint64) 1 }";
    text.resize(size, 'x');
    h.fn_ok("sample_webrtc_stats_text", {text});
    auto raw = last_event(h, "runtime_stats_sample")["data"]["raw_excerpt"].get<std::string>();
    EXPECT_EQ(raw, size == 1800 ? text : text.substr(0, 1800) + "...(truncated)");
  }
  // The cut counts characters: 1000 two-byte ones are 2000 bytes, all kept.
  std::string wide = "s { bytes-sent: (guint64) 1 }";
  for (int i = 0; i < 1000; ++i) {
    wide += "\xC3\xA9";
  }
  h.fn_ok("sample_webrtc_stats_text", {wide});
  EXPECT_EQ(last_event(h, "runtime_stats_sample")["data"]["raw_excerpt"], wide + "...(truncated)");
}

TEST(StatsSampling, FailedAndEmptyRepliesChangeNothingStored) {
  HookHarness h;
  h.ok("test_native_pipeline", {{"launch", "fakesrc ! fakesink"}, {"state", "ready"}});
  h.fn_ok("resolve_stats_promise",
          {"reply", "s, rtp=(structure)[outbound-rtp, packets-sent=(guint64)7]"});
  auto sampled = last_event(h, "runtime_stats_sample")["data"];
  EXPECT_EQ(sampled["summary"]["parsed"]["packets_sent"], 7);
  EXPECT_EQ(sampled["raw_excerpt"],
            "s { rtp: Structure(outbound-rtp { packets-sent: (guint64) 7 }) }");
  const auto stored = stored_stats(h)["latest_stats"];

  struct Case {
    const char* how;
    const char* stage;
    json::Value data;
  };

  const std::vector<Case> cases = {
      {"interrupt", "runtime_stats_sample_failed", {{"error", "Interrupted"}}},
      {"expire", "runtime_stats_sample_failed", {{"error", "Expired"}}},
      {"reply", "runtime_stats_sample_empty", json::Value::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    h.fn_ok("resolve_stats_promise", {c.how, nullptr});
    EXPECT_EQ(last_event(h, c.stage)["data"], c.data);
    EXPECT_EQ(stored_stats(h)["latest_stats"], stored);
  }
  EXPECT_EQ(last_event(h, "runtime_stats_sample_failed")["message"],
            "Native WebRTC stats request failed");
  EXPECT_EQ(last_event(h, "runtime_stats_sample_empty")["message"],
            "Native WebRTC stats returned empty reply");
  EXPECT_EQ(h.events_of("runtime_stats_sample").size(), 1u);
}

// A reply is kept whichever session is current when it comes.
TEST(StatsSampling, ARealWebrtcbinReplyIsStoredWithoutASession) {
  HookHarness h;
  h.ok("test_native_pipeline", {{"launch", "webrtcbin name=webrtc"}});
  h.fn_ok("request_webrtc_stats");
  json::Value event;
  for (int i = 0; i < 500 && event.is_null(); ++i) {
    event = last_event(h, "runtime_stats_sample");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(event.is_object());
  EXPECT_EQ(event["data"]["raw_excerpt"].get<std::string>().rfind("application/x-webrtc-stats", 0),
            0u);
  EXPECT_TRUE(stored_stats(h)["latest_stats"].is_object());
}

}  // namespace
}  // namespace velmora::native_webrtc
