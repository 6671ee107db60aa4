// The session against a real receiver: the harness in the "pc" namespace, the receiving test
// program in "tv", a veth pair between (libnice skips loopback). The offer, the answer and the
// candidates go through the session's commands and events, relayed here.
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/process.h"
#include "support/netns.h"
#include "tests/fakes/private_pulse.h"
#include "tests/native_webrtc/hook_harness.h"
#include "tests/native_webrtc/layout_log.h"
#include "tests/native_webrtc/session/session_relay.h"

namespace velmora::native_webrtc {
namespace {

using namespace std::chrono_literals;
using testing::connect;
using testing::HookHarness;
using testing::kPcAddress;
using testing::quit;
using testing::set_up;
using testing::Setup;
using testing::start_peer_program;
using testing::start_receiver;

json::Value session_config(const char* backend) {
  json::Value config = testing::sample_config();
  config["source_id"] = nullptr;
  config["capture_backend"] = backend;
  config["width"] = 640;
  config["height"] = 360;
  config["bitrate_kbps"] = 1500;
  return config;
}

// One session from start to stop against a fresh receiver.
void connect_and_stop(Setup& setup, const json::Value& config) {
  auto& h = *setup.harness;
  auto receiver = start_receiver(setup.net.tv);
  ASSERT_TRUE(receiver) << receiver.error();
  auto outcome = connect(h, *receiver, config);
  ASSERT_TRUE(outcome.failure.empty()) << outcome.failure;
  EXPECT_EQ(outcome.offers, 1);
  EXPECT_EQ((*outcome.frames)["width"], 640);
  EXPECT_EQ((*outcome.frames)["height"], 360);
  bool host_on_pc = false;
  for (const auto& candidate : outcome.local_candidates) {
    host_on_pc |= candidate.find(" typ host") != std::string::npos &&
                  candidate.find(std::string(" ") + kPcAddress + " ") != std::string::npos;
  }
  EXPECT_TRUE(host_on_pc) << "no host candidate on " << kPcAddress;
  auto negotiation = h.snapshot()["negotiation"];
  EXPECT_TRUE(negotiation["answer_received_at"].is_string());
  EXPECT_GT(negotiation["remote_candidates_received"].get<int>(), 0);
  EXPECT_EQ(h.call("stop_native_webrtc")["ok"], true);
  EXPECT_EQ(h.call("test_native_pipeline", {{"state", "ready"}})["error"], "no test pipeline");
  quit(*receiver);
}

TEST(SessionRealPeer, GdiCaptureReachesTheReceiverAtTheTargetSizeAndANewStartConnectsAnew) {
  auto setup = set_up({"--test-hooks"});
  if (!setup && setup.error().not_permitted) {
    GTEST_SKIP() << "network namespaces cannot be made here: " << setup.error().text;
  }
  ASSERT_TRUE(setup) << setup.error().text;
  for (const char* round : {"first start", "start after stop"}) {
    SCOPED_TRACE(round);
    connect_and_stop(*setup, session_config("gdi"));
  }
  setup->harness.reset();
}

TEST(SessionRealPeer, D3D11StandInCaptureReachesTheReceiverAtTheTargetSize) {
  auto setup = set_up({"--test-hooks"});
  if (!setup && setup.error().not_permitted) {
    GTEST_SKIP() << "network namespaces cannot be made here: " << setup.error().text;
  }
  ASSERT_TRUE(setup) << setup.error().text;
  auto config = session_config("d3d11");
  config["capture_api"] = "dxgi";
  connect_and_stop(*setup, config);
  EXPECT_NE(setup->harness->snapshot()["pipeline_str"].get<std::string>().find(
                "d3d11screencapturesrc monitor-index=0 capture-api=dxgi"),
            std::string::npos);
  setup->harness.reset();
}

// The caps a filter is set to (what passes it follows at the next buffers).
std::string caps_of(HookHarness& h, const char* name) {
  return h.fn_ok("read_property_text", {name, "caps"}).get<std::string>();
}

// The last `n` lines of `text`, for a failure's message.
std::string last_lines(const std::string& text, std::size_t n) {
  std::size_t at = text.size();
  for (std::size_t seen = 0; at > 0 && seen <= n; --at) {
    seen += text[at - 1] == '\n' ? 1 : 0;
  }
  return text.substr(at);
}

std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    ++n;
  }
  return n;
}

// Connected, on the manual clock: the receiver's stall reports lower the capture rate 30 -> 12
// -> 8 and a quiet 5 s gives 30 back; the output queue's overruns back the encoder off one
// tier per 1.5 s gate.
TEST(SessionRealPeer, ReceiverIssuesAndOverrunsAdaptTheConnectedSender) {
  auto setup = set_up({"--test-hooks", "--manual-clock"});
  if (!setup && setup.error().not_permitted) {
    GTEST_SKIP() << "network namespaces cannot be made here: " << setup.error().text;
  }
  ASSERT_TRUE(setup) << setup.error().text;
  auto& h = *setup->harness;
  auto receiver = start_receiver(setup->net.tv);
  ASSERT_TRUE(receiver) << receiver.error();
  auto config = session_config("gdi");
  config["width"] = 1280;
  config["height"] = 720;
  config["bitrate_kbps"] = 2500;
  auto outcome = connect(h, *receiver, config);
  ASSERT_TRUE(outcome.failure.empty()) << outcome.failure;
  ASSERT_EQ(h.fn_ok("is_webrtc_connected"), true);

  const json::Value stalled{{"issueType", "receiver_stalled"}};
  auto first = h.ok("notify_native_webrtc_receiver_issue", stalled);
  EXPECT_EQ(first["receiver_issue_framerate"]["stage"], "reduced");
  EXPECT_EQ(first["flow_first_keyframe_request"]["request_source"], "receiver_issue_flow_first");
  EXPECT_EQ(caps_of(h, "capture_rate_caps"), "(GstCaps) video/x-raw, framerate=(fraction)12/1");
  h.ok("test_native_clock", {{"advance_ms", 1000}});
  auto second = h.ok("notify_native_webrtc_receiver_issue", stalled);
  EXPECT_EQ(second["recent_issue_count"], 2);
  EXPECT_EQ(second["receiver_issue_framerate"]["stage"], "escalated");
  EXPECT_EQ(caps_of(h, "capture_rate_caps"), "(GstCaps) video/x-raw, framerate=(fraction)8/1");
  EXPECT_EQ(caps_of(h, "preencode_rate_caps"), "(GstCaps) video/x-raw, framerate=(fraction)8/1");
  h.ok("test_native_clock", {{"advance_ms", 4999}});
  h.fn_ok("restore_framerate_after_receiver_issue");
  EXPECT_EQ(caps_of(h, "capture_rate_caps"), "(GstCaps) video/x-raw, framerate=(fraction)8/1");
  h.ok("test_native_clock", {{"advance_ms", 1}});
  h.fn_ok("restore_framerate_after_receiver_issue");
  EXPECT_EQ(caps_of(h, "capture_rate_caps"), "(GstCaps) video/x-raw, framerate=(fraction)30/1");

  // Three overruns at 0, 1.0 and 1.6 s: two gates open, two tiers down from 2500. Under load the
  // real queue may have overrun before: only what follows is counted.
  const auto immediate_records = [&] {
    std::size_t n = 0;
    for (const auto& event : h.events_of("sender_path_critical")) {
      n += event.dump().find("anomaly detected immediately") != std::string::npos ? 1 : 0;
    }
    return n;
  };
  const std::size_t immediate_before = immediate_records();
  const std::size_t full_before = count_of(testing::harness_log_text(h.dir()),
                                           "rtp_output_queue is full! Network is congested");
  h.ok("test_native_state",
       {{"bitrate_adaptation",
         {{"learned_ceiling_kbps", 2500}, {"last_downshift_ms_ago", nullptr}}}});
  h.fn_ok("emit_signal", {"rtp_output_queue", "overrun"});
  EXPECT_EQ(h.fn_ok("read_numeric_property", {"selected_encoder", "bitrate"}), 1625);
  // 1625 kbps is the "mid" tier: the output drops from 1280 x 720 to 640 x 360, and so do the
  // frames the receiver decodes.
  EXPECT_EQ(
      h.fn_ok("read_property_text", {"fit_outcaps", "caps"}),
      "(GstCaps) video/x-raw, width=(int)640, height=(int)360, pixel-aspect-ratio=(fraction)1/1");
  auto smaller =
      testing::wait_for_receiver(*receiver, "size", [](const json::Value&) { return true; });
  ASSERT_TRUE(smaller) << smaller.error() << "\nthe sender's last lines:\n"
                       << last_lines(testing::harness_log_text(h.dir()), 60);
  EXPECT_EQ((*smaller)["width"], 640) << smaller->dump();
  EXPECT_EQ((*smaller)["height"], 360) << smaller->dump();
  h.ok("test_native_clock", {{"advance_ms", 1000}});
  h.fn_ok("emit_signal", {"rtp_output_queue", "overrun"});
  EXPECT_EQ(h.fn_ok("read_numeric_property", {"selected_encoder", "bitrate"}), 1625);
  h.ok("test_native_clock", {{"advance_ms", 600}});
  h.fn_ok("emit_signal", {"rtp_output_queue", "overrun"});
  EXPECT_EQ(h.fn_ok("read_numeric_property", {"selected_encoder", "bitrate"}), 1200);
  // The probe's own ticks may grade the congested path critical too; these are the handler's.
  EXPECT_EQ(immediate_records() - immediate_before, 3u);
  EXPECT_EQ(count_of(testing::harness_log_text(h.dir()),
                     "rtp_output_queue is full! Network is congested") -
                full_before,
            2u);

  // The receiver asks for a key frame: its RTCP PLI/FIR comes back up webrtcbin's sink pad.
  const std::string key_unit_line = "[Native WebRTC] Received RTCP PLI/FIR (ForceKeyUnit) from "
                                    "webrtcbin sink pad! A downstream receiver is struggling.";
  const auto before = count_of(testing::harness_log_text(h.dir()), key_unit_line);
  receiver->out->send("pli", json::Value::object());
  auto asked =
      testing::wait_for_receiver(*receiver, "pli", [](const json::Value&) { return true; });
  ASSERT_TRUE(asked) << asked.error();
  ASSERT_EQ((*asked)["sent"], true);
  // The feedback leaves at the receiver's next early RTCP; the bound only stops a hang.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (count_of(testing::harness_log_text(h.dir()), key_unit_line) == before &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GT(count_of(testing::harness_log_text(h.dir()), key_unit_line), before);

  EXPECT_EQ(h.call("stop_native_webrtc")["ok"], true);
  quit(*receiver);
  setup->harness.reset();
}

// A tone into the private daemon's null sink, whose monitor the sender's audio source records.
std::expected<base::Process, std::string> play_tone() {
  base::ProcessSpec tone;
  tone.argv = {"gst-launch-1.0",
               "-q",
               "audiotestsrc",
               "is-live=true",
               "wave=sine",
               "freq=440",
               "!",
               "audioconvert",
               "!",
               "audioresample",
               "!",
               "pulsesink"};
  return base::Process::spawn(tone);
}

TEST(SessionChromium, ThePageAnswersOurOfferAndDecodes720pWithOpusWhenAudioIsOn) {
  for (bool audio : {false, true}) {
    SCOPED_TRACE(audio ? "with audio" : "video only");
    // A sound server of the test's own, on a filesystem socket that reaches into "pc"; the
    // harness and the tone find it through PULSE_SERVER.
    std::unique_ptr<velmora::testing::PrivatePulse> pulse;
    if (audio) {
      auto started = velmora::testing::PrivatePulse::start();
      ASSERT_TRUE(started) << started.error();
      pulse = std::move(*started);
      pulse->use_in_this_process();
    }
    auto setup = set_up({"--test-hooks"});
    if (!setup && setup.error().not_permitted) {
      GTEST_SKIP() << "network namespaces cannot be made here: " << setup.error().text;
    }
    ASSERT_TRUE(setup) << setup.error().text;
    std::optional<base::Process> tone;
    if (audio) {
      auto playing = play_tone();
      ASSERT_TRUE(playing) << playing.error();
      tone = std::move(*playing);
    }
    // Node and Playwright stay here; the wrapper puts Chromium into "tv".
    base::ProcessSpec launch;
    launch.env = {{"VELMORA_CHROMIUM_NETNS", setup->net.tv.name()}};
    std::vector<std::string> argv{"node", VELMORA_SESSION_TEST_DIR "/chromium_answerer.mjs",
                                  "--web-dir=" VELMORA_WEB_DIR,
                                  "--chromium=" VELMORA_SESSION_TEST_DIR "/chromium_in_netns.sh"};
    if (audio) {
      argv.emplace_back("--audio");
    }
    auto page = start_peer_program(argv, nullptr, launch, 2);
    ASSERT_TRUE(page) << page.error();
    // The session starts once the browser is up, so its time to connect is the connection's own.
    auto ready = testing::wait_for_receiver(
        *page, "ready", [](const json::Value&) { return true; }, 120s);
    ASSERT_TRUE(ready) << ready.error();
    auto config = session_config("gdi");
    config["width"] = 1280;
    config["height"] = 720;
    config["bitrate_kbps"] = 2500;
    config["audio_enabled"] = audio;
    auto outcome = connect(*setup->harness, *page, config);
    ASSERT_TRUE(outcome.failure.empty()) << outcome.failure;
    EXPECT_EQ(outcome.offers, 1);
    EXPECT_GE((*outcome.frames)["decoded"].get<int>(), 30);
    EXPECT_EQ((*outcome.frames)["width"], 1280);
    EXPECT_EQ((*outcome.frames)["height"], 720);
    if (audio) {
      EXPECT_GT((*outcome.frames)["opus_packets"].get<int>(), 0);
    }
    EXPECT_EQ(setup->harness->call("stop_native_webrtc")["ok"], true);
    quit(*page);
    if (tone) {
      tone->signal(SIGTERM);
      (void)tone->wait_for(15s);
    }
    setup->harness.reset();
    ::unsetenv("PULSE_SERVER");
  }
}

}  // namespace
}  // namespace velmora::native_webrtc
