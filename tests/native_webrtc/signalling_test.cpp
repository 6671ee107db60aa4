// SDP and candidate summaries, the offer request on a real webrtcbin, and webrtcbin's states,
// through the harness's hooks.
#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

constexpr const char* kWebrtcPipeline =
    "webrtcbin name=webrtc videotestsrc is-live=true ! video/x-raw,width=320,height=240 ! "
    "x264enc tune=zerolatency speed-preset=ultrafast ! rtph264pay ! "
    "application/x-rtp,media=video,encoding-name=H264,payload=96 ! webrtc.";

TEST(Signalling, SdpSummaries) {
  struct Case {
    std::string sdp;
    int media;
    int candidates;
    bool sendonly;
    bool sendrecv;
  };

  std::string two_media = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=candidate:1 1 UDP 1 "
                          "10.0.0.1 5000 typ host\r\na=candidate:2 1 UDP 1 10.0.0.1 5001 typ "
                          "host\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=candidate:3 1 UDP 1 "
                          "10.0.0.1 5002 typ host\r\na=sendonly\r\n";
  const std::vector<Case> cases{
      {two_media, 2, 3, true, false},
      {"", 0, 0, false, false},
      {"a=candidate 1 2\na=candidatex:\nm=\n", 1, 0, false, false},
      {"x a=sendrecv y\n m=video\n", 0, 0, false, true},
      {"m=video\na=candidate:", 1, 1, false, false},
  };
  HookHarness h;
  for (const auto& c : cases) {
    json::Value expected{{"candidate_lines", c.candidates},
                         {"contains_sendonly", c.sendonly},
                         {"contains_sendrecv", c.sendrecv},
                         {"length", c.sdp.size()},
                         {"media_sections", c.media}};
    EXPECT_EQ(h.fn_ok("summarize_sdp", {c.sdp}), expected) << c.sdp;
  }
}

TEST(Signalling, CandidateTokens) {
  struct Case {
    std::string candidate;
    json::Value type;
    json::Value address;
  };

  const std::vector<Case> cases{
      {"candidate:1 1 UDP 2122260223 192.168.1.5 54321 typ host", "host", "192.168.1.5"},
      {"a=candidate:2 1 udp 1686052607 203.0.113.7 61000 typ srflx raddr 0.0.0.0 rport 0", "srflx",
       "203.0.113.7"},
      {"candidate:3 1 UDP 1 10.0.0.1 5000 typ", nullptr, "10.0.0.1"},
      {"candidate:4 1 UDP 1", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"  candidate:5\t1  UDP 1 \xe2\x80\x83 10.0.0.2 9 typ\u3000relay", "relay", "10.0.0.2"},
      {"typ typ typ", "typ", nullptr},
  };
  HookHarness h;
  for (const auto& c : cases) {
    EXPECT_EQ(h.fn_ok("parse_candidate_type", {c.candidate}), c.type) << c.candidate;
    EXPECT_EQ(h.fn_ok("parse_candidate_address", {c.candidate}), c.address) << c.candidate;
  }
}

TEST(Signalling, CaughtFailureTexts) {
  HookHarness h;
  EXPECT_EQ(h.fn_ok("caught_failure_text", {"bad element"}), "bad element");
  EXPECT_EQ(h.fn_ok("caught_failure_text", {nullptr}), "unknown panic payload");
}

// Events of a stage in the record, oldest first.
std::vector<json::Value> stage_events(const json::Value& snapshot, const std::string& stage) {
  std::vector<json::Value> out;
  for (const auto& e : snapshot["recent_events"]) {
    if (e["stage"] == stage) {
      out.push_back(e);
    }
  }
  return out;
}

TEST(Signalling, OneOfferPerSession) {
  HookHarness h;
  ASSERT_TRUE(h.ok("test_native_pipeline", {{"launch", kWebrtcPipeline}}).is_null());

  // A request still outstanding: skipped, nothing asked of webrtcbin.
  h.ok("test_native_state", {{"offer_request_in_flight", true}});
  EXPECT_EQ(h.fn_ok("request_native_offer", {"signal:on-negotiation-needed"}), false);

  h.ok("test_native_state", {{"offer_request_in_flight", false}});
  EXPECT_EQ(h.fn_ok("request_native_offer", {"timeout:missing-negotiation-needed"}), true);
  auto offer = h.wait_event("native-webrtc-offer");
  ASSERT_EQ(offer["type"], "offer");
  auto sdp = offer["sdp"].get<std::string>();
  EXPECT_TRUE(sdp.starts_with("v=0")) << sdp;

  // The offer exists: every later request is skipped for that cause, the flag was cleared.
  EXPECT_EQ(h.fn_ok("request_native_offer", {"signal:on-negotiation-needed"}), false);
  auto snap = h.snapshot();
  auto skipped = stage_events(snap, "offer_request_skipped");
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0]["data"], json::Value({{"cause", "offer_request_in_flight"},
                                             {"reason", "signal:on-negotiation-needed"}}));
  EXPECT_EQ(skipped[1]["data"], json::Value({{"cause", "offer_already_created"},
                                             {"reason", "signal:on-negotiation-needed"}}));
  auto started = stage_events(snap, "offer_request_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["data"], json::Value({{"reason", "timeout:missing-negotiation-needed"}}));
  auto created = stage_events(snap, "offer_created");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["message"], "Native WebRTC offer created");
  EXPECT_EQ(created[0]["data"]["reason"], "timeout:missing-negotiation-needed");
  EXPECT_EQ(created[0]["data"]["summary"], h.fn_ok("summarize_sdp", {sdp}));
  EXPECT_TRUE(snap["negotiation"]["offer_created_at"].is_string());
  EXPECT_EQ(snap["negotiation"]["local_description_set_at"],
            snap["negotiation"]["offer_created_at"]);
  EXPECT_EQ(h.count_events("native-webrtc-offer"), 0u);

  // Set as local description: webrtcbin reports its offer once it has applied it (on its own
  // thread, after the reply), so the state is read until it changes.
  const std::string have_offer = "(GstWebRTCSignalingState) ((GstWebRTCSignalingState) "
                                 "GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER)";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string local;
  do {
    local = h.fn_ok("read_property_text", {"webrtc", "signaling-state"}).get<std::string>();
  } while (local != have_offer && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(local, have_offer);
}

TEST(Signalling, WebrtcbinStates) {
  HookHarness h;
  ASSERT_TRUE(h.ok("test_native_pipeline", {{"launch", kWebrtcPipeline}}).is_null());
  EXPECT_EQ(h.fn_ok("read_property_text", {"webrtc", "ice-connection-state"}),
            "(GstWebRTCICEConnectionState) ((GstWebRTCICEConnectionState) "
            "GST_WEBRTC_ICE_CONNECTION_STATE_NEW)");
  EXPECT_EQ(h.fn_ok("read_property_text", {"webrtc", "current-state"}),
            "Unsupported(current-state)");
  EXPECT_EQ(h.fn_ok("read_property_text", {"webrtc", "bundle-policy"}),
            "(GstWebRTCBundlePolicy) ((GstWebRTCBundlePolicy) GST_WEBRTC_BUNDLE_POLICY_NONE)");
  EXPECT_EQ(h.fn_ok("is_webrtc_connected"), false);
  EXPECT_EQ(h.fn_ok("is_webrtc_failed"), false);

  // Without an element named webrtc both tests answer false.
  ASSERT_TRUE(h.ok("test_native_pipeline",
                   {{"launch", "webrtcbin name=other fakesrc ! fakesink"}, {"state", "paused"}})
                  .is_null());
  EXPECT_EQ(h.fn_ok("is_webrtc_connected"), false);
  EXPECT_EQ(h.fn_ok("is_webrtc_failed"), false);
  EXPECT_EQ(h.fn("request_native_offer", {"x"})["error"],
            "the test pipeline has no element webrtc");
}

}  // namespace
}  // namespace velmora::native_webrtc
