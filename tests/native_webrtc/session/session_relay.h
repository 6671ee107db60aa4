// The session's side of a real-peer run: a peer program on a socket (the receiving test
// program, or the Chromium page's driver) and the relay between it and the harness's session
// commands and events. Shared by the peer tests and the latency benchmark.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/process.h"
#include "native_webrtc/peer_channel.h"
#include "support/netns.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc::testing {

using namespace std::chrono_literals;
using velmora::testing::Fd;
using velmora::testing::Netns;
using velmora::testing::PeerLineReader;
using velmora::testing::PeerLineWriter;
using velmora::testing::PeerMessage;

// Connecting takes a second or two; this only bounds a hang.
inline constexpr auto kConnectLimit = 60s;
inline constexpr const char* kPcAddress = "10.213.51.1";

// The receiving program inside "tv", on a socket whose other end only it holds.
struct Receiver {
  Fd channel;
  base::Process process;
  std::unique_ptr<PeerLineWriter> out;
  PeerLineReader in;
};

// `argv` gets "--channel-fd=N" at `channel_at` (the receiving program reads its first
// argument; node's script comes first there); `where` runs it inside a namespace, else here.
inline std::expected<Receiver, std::string> start_peer_program(std::vector<std::string> argv,
                                                               const Netns* where,
                                                               base::ProcessSpec launch = {},
                                                               std::size_t channel_at = 1) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return std::unexpected(std::string("socketpair failed"));
  }
  Fd ours(pair[0]);
  Fd theirs(pair[1]);
  // Only the child's end survives exec; the test spawns from this one thread.
  ::fcntl(theirs.get(), F_SETFD, 0);
  argv.insert(argv.begin() + static_cast<std::ptrdiff_t>(std::min(channel_at, argv.size())),
              "--channel-fd=" + std::to_string(theirs.get()));
  launch.argv = std::move(argv);
  launch.kept_fds = {theirs.get()};
  auto process = where != nullptr ? where->spawn(launch) : base::Process::spawn(launch);
  if (!process) {
    return std::unexpected(process.error());
  }
  auto out = std::make_unique<PeerLineWriter>(ours.get());
  return Receiver{std::move(ours), std::move(*process), std::move(out), {}};
}

inline std::expected<Receiver, std::string> start_receiver(const Netns& tv,
                                                           std::vector<std::string> flags = {}) {
  std::vector<std::string> argv{VELMORA_PEER_RECEIVER};
  argv.insert(argv.end(), flags.begin(), flags.end());
  return start_peer_program(std::move(argv), &tv);
}

struct Outcome {
  std::optional<json::Value> frames;
  int offers = 0;
  std::vector<std::string> local_candidates;
  std::string failure;
  // The receiver's last "progress" report, if it sends them.
  std::optional<json::Value> progress;
  std::string offer_sdp;
};

// The offer's media and bundle lines, for a failure message.
inline std::string offer_outline(const std::string& sdp) {
  std::string out;
  std::size_t at = 0;
  while (at < sdp.size()) {
    std::size_t end = sdp.find('\n', at);
    if (end == std::string::npos) {
      end = sdp.size();
    }
    std::string_view line(sdp.data() + at, end - at);
    if (line.starts_with("m=") || line.starts_with("a=group") || line.starts_with("a=rtpmap")) {
      if (line.ends_with('\r')) {
        line.remove_suffix(1);
      }
      out += out.empty() ? "" : " | ";
      out += line;
    }
    at = end + 1;
  }
  return out;
}

// Starts a session and relays between it and `receiver` until the receiver has decoded.
inline Outcome connect(HookHarness& h, Receiver& receiver, const json::Value& config) {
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
      outcome.offer_sdp = payload.value("sdp", "");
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
      if (outcome.progress) {
        outcome.failure +=
            "; the receiver's last report: " + json::write_compact(*outcome.progress);
      }
      auto snapshot = h.snapshot();
      outcome.failure += "; negotiation: " + json::write_compact(snapshot["negotiation"]);
      outcome.failure += "; offer: " + offer_outline(outcome.offer_sdp);
      for (const auto& event : snapshot["recent_events"]) {
        if (event.value("stage", "").starts_with("negotiation") ||
            event.value("stage", "").starts_with("offer")) {
          outcome.failure += "; " + json::write_compact(event);
        }
      }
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
      } else if (m->kind == "progress") {
        outcome.progress = m->body;
      } else if (m->kind == "size") {
        // Read with the first report; the sizes a test causes come later.
      } else {
        outcome.failure = "receiver: " + m->kind + " " + json::write_compact(m->body);
      }
    }
  }
  return outcome;
}

// Reads the receiver's messages until one of `kind` whose body `wanted` accepts; messages of
// other kinds are passed over ("size" and "pli" come whenever they occur), an "error" fails.
// The limit only bounds a hang.
template <class Wanted>
std::expected<json::Value, std::string> wait_for_receiver(Receiver& receiver,
                                                          const std::string& kind,
                                                          Wanted wanted,
                                                          std::chrono::milliseconds limit = 30s) {
  std::string passed;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (auto m = receiver.in.next()) {
      if (m->kind == "error") {
        return std::unexpected("receiver: error " + json::write_compact(m->body));
      }
      if (m->kind == kind && wanted(m->body)) {
        return std::move(m->body);
      }
      passed += " " + m->kind + " " + json::write_compact(m->body);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      return std::unexpected("no such \"" + kind + "\" from the receiver; passed over:" + passed);
    }
    pollfd fd{receiver.channel.get(), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char buffer[8192];
    ssize_t n = ::read(receiver.channel.get(), buffer, sizeof buffer);
    if (n <= 0) {
      return std::unexpected(std::string("the receiver ended early"));
    }
    receiver.in.append(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

// The pair of namespaces joined by a veth pair, and the harness inside "pc" with `flags`.
struct Setup {
  velmora::testing::PcAndTv net;
  std::unique_ptr<HookHarness> harness;
};

inline std::expected<Setup, velmora::testing::NetnsFailure> set_up(std::vector<std::string> flags) {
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

inline void quit(Receiver& receiver) {
  receiver.out->send("quit", json::Value::object());
  auto finished = receiver.process.wait_for(15s);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_FALSE(finished->timed_out);
}

}  // namespace velmora::native_webrtc::testing
