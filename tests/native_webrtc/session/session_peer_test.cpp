// The session against a real receiver: the harness in the "pc" namespace, the receiving test
// program in "tv", a veth pair between (libnice skips loopback). The offer, the answer and the
// candidates go through the session's commands and events, relayed here.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/process.h"
#include "native_webrtc/peer_channel.h"
#include "support/netns.h"
#include "tests/fakes/private_pulse.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using namespace std::chrono_literals;
using testing::HookHarness;
using velmora::testing::Fd;
using velmora::testing::Netns;
using velmora::testing::PeerLineReader;
using velmora::testing::PeerLineWriter;
using velmora::testing::PeerMessage;

// Connecting takes a second or two; this only bounds a hang.
constexpr auto kConnectLimit = 60s;
constexpr const char* kPcAddress = "10.213.51.1";

// The receiving program inside "tv", on a socket whose other end only it holds.
struct Receiver {
  Fd channel;
  base::Process process;
  std::unique_ptr<PeerLineWriter> out;
  PeerLineReader in;
};

// `argv` gets "--channel-fd=N" appended; `where` runs it inside a namespace, else here.
std::expected<Receiver, std::string> start_peer_program(std::vector<std::string> argv,
                                                        const Netns* where,
                                                        base::ProcessSpec launch = {}) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return std::unexpected(std::string("socketpair failed"));
  }
  Fd ours(pair[0]);
  Fd theirs(pair[1]);
  // Only the child's end survives exec; the test spawns from this one thread.
  ::fcntl(theirs.get(), F_SETFD, 0);
  argv.push_back("--channel-fd=" + std::to_string(theirs.get()));
  launch.argv = std::move(argv);
  launch.kept_fds = {theirs.get()};
  auto process = where != nullptr ? where->spawn(launch) : base::Process::spawn(launch);
  if (!process) {
    return std::unexpected(process.error());
  }
  auto out = std::make_unique<PeerLineWriter>(ours.get());
  return Receiver{std::move(ours), std::move(*process), std::move(out), {}};
}

std::expected<Receiver, std::string> start_receiver(const Netns& tv) {
  return start_peer_program({VELMORA_PEER_RECEIVER}, &tv);
}

struct Outcome {
  std::optional<json::Value> frames;
  int offers = 0;
  std::vector<std::string> local_candidates;
  std::string failure;
};

// Starts a session and relays between it and `receiver` until the receiver has decoded.
Outcome connect(HookHarness& h, Receiver& receiver, const json::Value& config) {
  Outcome outcome;
  auto started = h.call("start_native_webrtc", {{"config", config}});
  if (started["ok"] != true) {
    outcome.failure = "start: " + started.dump();
    return outcome;
  }
  auto on_event = [&](const json::Value& event) {
    const auto& payload = event["payload"];
    if (event["event"] == "native-webrtc-offer") {
      ++outcome.offers;
      receiver.out->send("offer", payload);
    } else if (event["event"] == "native-webrtc-candidate") {
      outcome.local_candidates.push_back(payload.value("candidate", ""));
      receiver.out->send("candidate", payload);
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
  while (!outcome.frames && outcome.failure.empty()) {
    if (std::chrono::steady_clock::now() > deadline) {
      outcome.failure = "timed out";
      break;
    }
    // Events kept while a command was answered come first.
    while (auto event = h.next_event(0ms)) {
      on_event(*event);
    }
    pollfd fd{receiver.channel.get(), POLLIN, 0};
    if (::poll(&fd, 1, 20) <= 0) {
      if (auto event = h.next_event(20ms)) {
        on_event(*event);
      }
      continue;
    }
    char buffer[8192];
    ssize_t n = ::read(receiver.channel.get(), buffer, sizeof buffer);
    if (n <= 0) {
      outcome.failure = "the receiver ended early";
      break;
    }
    receiver.in.append(std::string_view(buffer, static_cast<std::size_t>(n)));
    while (auto m = receiver.in.next()) {
      if (m->kind == "answer") {
        auto set = h.call("set_native_webrtc_answer", {{"sdp", m->body.value("sdp", "")}});
        if (set["ok"] != true) {
          outcome.failure = "answer: " + set.dump();
        }
      } else if (m->kind == "candidate") {
        auto added = h.call("add_native_webrtc_candidate",
                            {{"candidate", m->body.value("candidate", "")},
                             {"sdpMLineIndex", m->body.value("sdpMLineIndex", 0)},
                             {"sdpMid", m->body.value("sdpMid", "0")}});
        if (added["ok"] != true) {
          outcome.failure = "candidate: " + added.dump();
        }
      } else if (m->kind == "frames") {
        outcome.frames = m->body;
      } else {
        outcome.failure = "receiver: " + m->kind + " " + json::write_compact(m->body);
      }
    }
  }
  return outcome;
}

void quit(Receiver& receiver) {
  receiver.out->send("quit", json::Value::object());
  auto finished = receiver.process.wait_for(15s);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_FALSE(finished->timed_out);
}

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
    auto page = start_peer_program(argv, nullptr, launch);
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
