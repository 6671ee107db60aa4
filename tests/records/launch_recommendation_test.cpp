#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "failure_text.h"
#include "records/records/launch_recommendation.h"

namespace velmora::records {
namespace {

NativeWebRTCLaunchRecommendation sample() {
  NativeWebRTCLaunchRecommendation rec;
  rec.strategy_id = "d3d11_mf";
  rec.capture_api = "wgc";
  rec.audio_enabled_override = false;
  rec.reason = "cached";
  rec.risk_level = "low";
  rec.is_cached = true;
  rec.detected_at = "2025-01-01T00:00:00+08:00";
  rec.environment_signature = "sig";
  return rec;
}

TEST(LaunchRecommendationTest, WritesTheCacheFileAndAnswers) {
  NativeWebRTCCompatibilityCache cache{"host-sig", sample()};
  std::string text = write_compatibility_cache_pretty(cache);
  EXPECT_EQ(text, R"({
  "signature": "host-sig",
  "recommendation": {
    "strategy_id": "d3d11_mf",
    "source_kind": "",
    "capture_backend": null,
    "capture_api": "wgc",
    "preferred_encoder_override": null,
    "audio_enabled_override": false,
    "reason": "cached",
    "risk_level": "low",
    "is_cached": true,
    "detected_at": "2025-01-01T00:00:00+08:00",
    "environment_signature": "sig"
  }
})");
  auto back = read_compatibility_cache(text + " \r\n\t");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->recommendation.audio_enabled_override, false);
  EXPECT_FALSE(back->recommendation.capture_backend);

  EXPECT_EQ(encode_launch_recommendation(sample()),
            R"({"strategy_id":"d3d11_mf","source_kind":"","capture_backend":null,)"
            R"("capture_api":"wgc","preferred_encoder_override":null,)"
            R"("audio_enabled_override":false,"reason":"cached","risk_level":"low",)"
            R"("is_cached":true,"detected_at":"2025-01-01T00:00:00+08:00",)"
            R"("environment_signature":"sig"})");
  std::string sorted = json::write_compact(launch_recommendation_to_value(sample()));
  EXPECT_TRUE(sorted.starts_with(R"({"audio_enabled_override":false,"capture_api":"wgc")"))
      << sorted;
  EXPECT_TRUE(sorted.ends_with(R"("strategy_id":"d3d11_mf"})")) << sorted;

  EXPECT_EQ(encode_boot_policy({true, "webrtc", "s", "low", "ok"}),
            R"({"native_allowed":true,"preferred_protocol":"webrtc","strategy_id":"s",)"
            R"("risk_level":"low","reason":"ok"})");
  HardwareDiagnosticsResult diag{"t", "line1\nline2", json::Value::object()};
  diag.report["zeta"] = 1;
  diag.report["alpha"] = json::Value::array({1.5, nullptr});
  EXPECT_EQ(encode_hardware_diagnostics_result(diag),
            R"({"generated_at":"t","report_text":"line1\nline2",)"
            R"("report":{"alpha":[1.5,null],"zeta":1}})");

  for (auto [value, compact] : {std::pair{std::optional<bool>{true}, "true"},
                                {std::optional<bool>{false}, "false"},
                                {std::nullopt, "null"}}) {
    EXPECT_EQ(serialize_launch_recommendation_audio_override_compact(value), compact);
    EXPECT_EQ(serialize_launch_recommendation_audio_override(value), compact);
  }
}

TEST(LaunchRecommendationTest, ReadsDefaultsAndReportsFailures) {
  auto no_kind = read_compatibility_cache(
      R"({"signature":"s","recommendation":{"strategy_id":"a","reason":"r","risk_level":"l",)"
      R"("is_cached":false,"detected_at":"d","environment_signature":"e","other":1}})");
  ASSERT_TRUE(no_kind) << no_kind.error();
  EXPECT_EQ(no_kind->recommendation.source_kind, "");
  EXPECT_FALSE(no_kind->recommendation.audio_enabled_override);

  auto array =
      read_compatibility_cache(R"(["s",["a","window",null,null,null,true,"r","l",true,"d","e"]])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->recommendation.source_kind, "window");
  EXPECT_EQ(array->recommendation.audio_enabled_override, true);

  const std::string rec_prefix = R"({"signature":"s","recommendation":)";
  const std::pair<std::string, std::string_view> cases[] = {
      {rec_prefix + R"({"reason":"r"}})", "missing field `strategy_id`"},
      {rec_prefix + R"({"strategy_id":"a","reason":"r","risk_level":"l","detected_at":"d",)"
                    R"("environment_signature":"e"}})",
       "missing field `is_cached`"},
      {rec_prefix + R"({"is_cached":"true"}})",
       "invalid type: string \"true\", expected a boolean"},
      {rec_prefix + R"({"reason":"r","reason":"r"}})", "duplicate field `reason`"},
      {rec_prefix + R"(["a"]})",
       "invalid length 2, expected struct NativeWebRTCLaunchRecommendation with 11 elements"},
      {rec_prefix + R"(["a","",null,null,null,null,"r","l",true,"d","e",1]})",
       "trailing characters"},
      {R"({"signature":"s"})", "missing field `recommendation`"},
      {R"({"signature":"s","signature":"t"})", "duplicate field `signature`"},
      {R"(["s"])",
       "invalid length 1, expected struct NativeWebRTCCompatibilityCache with 2 elements"},
      {R"(["s",["a","",null,null,null,null,"r","l",true,"d","e"]] {})", "trailing characters"},
      {"7", "invalid type: integer `7`, expected struct NativeWebRTCCompatibilityCache"},
  };
  for (const auto& [text, failure] : cases) {
    auto r = read_compatibility_cache(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(strip_position(r.error()), failure) << text;
  }
}

TEST(LaunchRecommendationTest, WritesTheSnapshotFieldsPretty) {
  NegotiationTimeline timeline;
  timeline.negotiation_needed_count = 2;
  timeline.offer_created_at = "t1";
  timeline.local_candidates_emitted = 3;
  json::Writer w(json::Layout::pretty);
  w.begin_object();
  serialize_negotiation_field(w, timeline);
  serialize_recent_events_field(w, {});
  w.end_object();
  EXPECT_EQ(w.take(), R"({
  "negotiation": {
    "negotiation_needed_count": 2,
    "negotiation_needed_at": null,
    "offer_created_at": "t1",
    "local_description_set_at": null,
    "answer_received_at": null,
    "remote_description_set_at": null,
    "local_candidates_emitted": 3,
    "remote_candidates_received": 0,
    "last_local_candidate_type": null,
    "last_remote_candidate_type": null
  },
  "recent_events": []
})");

  json::Writer events(json::Layout::pretty);
  events.begin_object();
  serialize_recent_events_field(events, {{"t", "offer", "made", json::Value{{"b", 1}, {"a", 2}}}});
  events.end_object();
  EXPECT_EQ(events.take(), R"({
  "recent_events": [
    {
      "at": "t",
      "stage": "offer",
      "message": "made",
      "data": {
        "a": 2,
        "b": 1
      }
    }
  ]
})");
}

}  // namespace
}  // namespace velmora::records
