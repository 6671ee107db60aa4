// The session against a real receiver: the harness in the "pc" namespace, the receiving test
// program in "tv", a veth pair between (libnice skips loopback). The offer, the answer and the
// candidates go through the session's commands and events, relayed here.
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/process.h"
#include "support/netns.h"
#include "tests/fakes/private_pulse.h"
#include "tests/native_webrtc/hook_harness.h"
#include "tests/native_webrtc/session/session_relay.h"

namespace velmora::native_webrtc {
namespace {

using namespace std::chrono_literals;
using testing::connect;
using testing::HookHarness;
using testing::kPcAddress;
using testing::quit;
using testing::start_peer_program;
using testing::start_receiver;

// The pair of namespaces, the harness inside "pc" with `flags`, and the session's config.
struct Setup {
  velmora::testing::PcAndTv net;
  std::unique_ptr<HookHarness> harness;
};

std::expected<Setup, velmora::testing::NetnsFailure> set_up(std::vector<std::string> flags) {
  auto net = velmora::testing::make_pc_and_tv();
  if (!net) {
    return std::unexpected(net.error());
  }
  const std::string id = std::to_string(::getpid());
  auto joined =
      velmora::testing::add_veth_pair({&net->pc, "vsp" + id, std::string(kPcAddress) + "/30"},
                                      {&net->tv, "vst" + id, "10.213.51.2/30"});
  if (!joined) {
    return std::unexpected(joined.error());
  }
  Setup setup{std::move(*net), nullptr};
  // Forked from a thread inside "pc", the harness stays there.
  auto inside = setup.net.pc.run_inside(
      [&] { setup.harness = std::make_unique<HookHarness>(std::move(flags)); });
  if (!inside) {
    return std::unexpected(velmora::testing::NetnsFailure{inside.error()});
  }
  return setup;
}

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
  auto setup = set_up({"--test-hooks", "--d3d11-stand-in"});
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
