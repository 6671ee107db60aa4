// The offer side through the harness's hooks: the fallback's decisions on the manual clock,
// repeated negotiation signals and the local candidates handed to the page.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"
#include "tests/native_webrtc/layout_log.h"

namespace velmora::native_webrtc {
namespace {

using testing::harness_log_text;
using testing::HookHarness;

// Without media webrtcbin never asks for negotiation by itself.
constexpr const char* kBareWebrtc = "videotestsrc is-live=true ! fakesink webrtcbin name=webrtc";

// `muted`: webrtcbin's own "on-negotiation-needed" on reaching playing never reaches the
// session, as when it never comes.
void launch(HookHarness& h, bool muted) {
  h.fn_ok("mute_negotiation_needed", {muted});
  h.fn_ok("launch_native_pipeline", {kBareWebrtc});
}

// The stages added since `before` events, without the bus watch's, which come when they come.
std::vector<std::string> stages_since(HookHarness& h, std::size_t before) {
  auto events = h.snapshot()["recent_events"];
  std::vector<std::string> added;
  for (std::size_t i = before; i < events.size(); ++i) {
    auto stage = events[i]["stage"].get<std::string>();
    if (!stage.starts_with("bus_")) {
      added.push_back(stage);
    }
  }
  return added;
}

TEST(NegotiationFallback, ForcesTheOfferOnce800msAfterTheStartOnTheStateClock) {
  HookHarness h;
  launch(h, true);
  h.ok("test_native_clock", {{"advance_ms", 799}});
  h.ok("test_native_clock", {{"advance_ms", 1}});
  auto offer = h.wait_event("native-webrtc-offer");
  EXPECT_EQ(offer["type"], "offer");
  EXPECT_TRUE(offer["sdp"].get<std::string>().starts_with("v=0"));

  auto timeouts = h.events_of("negotiation_timeout");
  ASSERT_EQ(timeouts.size(), 1u);
  EXPECT_EQ(timeouts[0]["message"], "Negotiation timeout fallback triggered create-offer");
  EXPECT_EQ(timeouts[0]["data"], (json::Value{{"timeout_ms", 800}}));
  auto started = h.events_of("offer_request_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["data"]["reason"], "timeout:missing-negotiation-needed");
  EXPECT_NE(harness_log_text(h.dir()).find("[Native WebRTC] negotiation-needed did not arrive "
                                           "within 800ms, forcing create-offer"),
            std::string::npos);

  // Only once: the clock moving on brings no second offer, and a late signal is refused.
  h.ok("test_native_clock", {{"advance_ms", 5000}});
  // A late signal reaches the session.
  h.fn_ok("mute_negotiation_needed", {false});
  h.fn_ok("emit_signal", {"webrtc", "on-negotiation-needed"});
  auto skipped = h.events_of("offer_request_skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]["data"]["cause"], "offer_already_created");
  EXPECT_EQ(h.events_of("negotiation_needed").size(), 1u);
  EXPECT_EQ(h.snapshot()["negotiation"]["negotiation_needed_count"], 1);
  EXPECT_EQ(h.events_of("negotiation_timeout").size(), 1u);
  EXPECT_EQ(h.count_events("native-webrtc-offer"), 0u);
  h.ok("test_native_pipeline", {{"launch", nullptr}});
}

TEST(NegotiationFallback, StaysSilentUnlessRunningWithoutSignalOrOffer) {
  struct Case {
    const char* name;
    bool muted;
    std::function<void(HookHarness&)> before;
    std::vector<std::string> stages;
  };

  const std::vector<Case> cases = {
      // webrtcbin's own signal came; the offer it asked for is made.
      {"negotiation signal came",
       false,
       [](HookHarness& h) { h.wait_event("native-webrtc-offer"); },
       {}},
      {"offer made without a signal",
       true,
       [](HookHarness& h) {
         h.fn_ok("request_native_offer", {"test"});
         h.wait_event("native-webrtc-offer");
       },
       {}},
      {"stopped",
       true,
       [](HookHarness& h) {
         h.ok("test_native_state", {{"running", false}});
       },
       {}},
      {"no webrtcbin",
       true,
       [](HookHarness& h) {
         h.ok("test_native_pipeline", {{"launch", nullptr}});
       },
       {"negotiation_timeout", "negotiation_timeout_skipped"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HookHarness h;
    launch(h, c.muted);
    c.before(h);
    auto before = h.snapshot()["recent_events"].size();
    h.fn_ok("run_negotiation_timeout_fallback");
    EXPECT_EQ(stages_since(h, before), c.stages);
    if (!c.stages.empty()) {
      auto skipped = h.events_of("negotiation_timeout_skipped");
      ASSERT_EQ(skipped.size(), 1u);
      EXPECT_EQ(skipped[0]["message"], "Negotiation timeout fallback could not access webrtcbin");
      EXPECT_EQ(skipped[0]["data"], (json::Value{{"timeout_ms", 800}}));
    }
    EXPECT_EQ(h.count_events("native-webrtc-offer"), 0u);
    h.ok("test_native_pipeline", {{"launch", nullptr}});
  }
}

TEST(Negotiation, SecondSignalIsSkippedAndOnlyOneOfferReachesThePage) {
  HookHarness h;
  // webrtcbin asks once by itself on reaching playing; the test asks a second time.
  launch(h, false);
  h.wait_event("native-webrtc-offer");
  h.fn_ok("emit_signal", {"webrtc", "on-negotiation-needed"});
  auto needed = h.events_of("negotiation_needed");
  ASSERT_EQ(needed.size(), 2u);
  EXPECT_EQ(needed[0]["message"], "webrtcbin emitted on-negotiation-needed");
  auto started = h.events_of("offer_request_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["data"]["reason"], "signal:on-negotiation-needed");
  auto skipped = h.events_of("offer_request_skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]["data"], (json::Value{{"reason", "signal:on-negotiation-needed"},
                                             {"cause", "offer_already_created"}}));
  auto negotiation = h.snapshot()["negotiation"];
  EXPECT_EQ(negotiation["negotiation_needed_count"], 2);
  EXPECT_TRUE(negotiation["offer_created_at"].is_string());
  EXPECT_EQ(h.count_events("native-webrtc-offer"), 0u);
  h.ok("test_native_pipeline", {{"launch", nullptr}});
}

TEST(Negotiation, LocalCandidatesGoToThePageWithTheIndexAsMid) {
  struct Case {
    std::uint32_t index;
    const char* line;
    json::Value type;
    json::Value address;
  };

  const std::vector<Case> cases = {
      {0, "candidate:1 1 UDP 2015363327 10.20.0.1 50000 typ host", "host", "10.20.0.1"},
      {1, "candidate:2 1 UDP 1686052607 203.0.113.5 50001 typ srflx raddr 10.20.0.1 rport 5",
       "srflx", "203.0.113.5"},
      {0, "", nullptr, nullptr},
  };
  HookHarness h;
  launch(h, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    h.fn_ok("on_ice_candidate", {c.index, c.line});
    auto event = h.wait_event("native-webrtc-candidate");
    EXPECT_EQ(event, (json::Value{{"candidate", c.line},
                                  {"sdpMLineIndex", c.index},
                                  {"sdpMid", std::to_string(c.index)}}));
    auto record = h.snapshot();
    auto last = h.events_of("local_ice_candidate").back();
    EXPECT_EQ(last["message"], "Local ICE candidate emitted");
    EXPECT_EQ(last["data"], (json::Value{{"sdp_m_line_index", c.index},
                                         {"candidate_type", c.type},
                                         {"candidate_address", c.address}}));
    EXPECT_EQ(record["negotiation"]["last_local_candidate_type"], c.type);
  }
  EXPECT_EQ(h.snapshot()["negotiation"]["local_candidates_emitted"], cases.size());
  h.ok("test_native_pipeline", {{"launch", nullptr}});
}

}  // namespace
}  // namespace velmora::native_webrtc
