// The session against a real receiver: the harness in the "pc" namespace, the receiving test
// program in "tv", a veth pair between (libnice skips loopback). The offer, the answer and the
// candidates go through the session's commands and events, relayed here.
#include <cerrno>
#include <chrono>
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
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using namespace std::chrono_literals;
using testing::HookHarness;
using velmora::testing::PeerLineReader;
using velmora::testing::PeerLineWriter;
using velmora::testing::PeerMessage;
using velmora::testing::Fd;
using velmora::testing::Netns;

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

std::expected<Receiver, std::string> start_receiver(const Netns& tv) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return std::unexpected(std::string("socketpair failed"));
  }
  Fd ours(pair[0]);
  Fd theirs(pair[1]);
  ::fcntl(theirs.get(), F_SETFD, 0);
  base::ProcessSpec launch;
  launch.argv = {VELMORA_PEER_RECEIVER, "--channel-fd=" + std::to_string(theirs.get())};
  auto process = tv.spawn(launch);
  if (!process) {
    return std::unexpected(process.error());
  }
  auto out = std::make_unique<PeerLineWriter>(ours.get());
  return Receiver{std::move(ours), std::move(*process), std::move(out), {}};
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

TEST(SessionRealPeer, GdiCaptureReachesTheReceiverAtTheTargetSizeAndANewStartConnectsAnew) {
  auto net = velmora::testing::make_pc_and_tv();
  if (!net && net.error().not_permitted) {
    GTEST_SKIP() << "network namespaces cannot be made here: " << net.error().text;
  }
  ASSERT_TRUE(net) << net.error().text;
  const std::string id = std::to_string(::getpid());
  auto joined =
      velmora::testing::add_veth_pair({&net->pc, "vsp" + id, std::string(kPcAddress) + "/30"},
                                      {&net->tv, "vst" + id, "10.213.51.2/30"});
  ASSERT_TRUE(joined) << joined.error().text;

  std::unique_ptr<HookHarness> harness;
  // Forked from a thread inside "pc", the harness stays there.
  auto inside = net->pc.run_inside(
      [&] { harness = std::make_unique<HookHarness>(std::vector<std::string>{"--test-hooks"}); });
  ASSERT_TRUE(inside) << inside.error();
  auto& h = *harness;

  json::Value config = testing::sample_config();
  config["source_id"] = nullptr;
  config["capture_backend"] = "gdi";
  config["width"] = 640;
  config["height"] = 360;
  config["bitrate_kbps"] = 1500;

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first start" : "start after stop");
    auto receiver = start_receiver(net->tv);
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
  harness.reset();
}

}  // namespace
}  // namespace velmora::native_webrtc
