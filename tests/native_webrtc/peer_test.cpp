// The sender against a real WebRTC peer: each in a network namespace of its own, a veth pair
// between them, the offer, the answer and the candidates relayed here line by line.
#include <cerrno>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/process.h"
#include "native_webrtc/peer_channel.h"
#include "native_webrtc/signalling.h"
#include "support/netns.h"

namespace velmora::native_webrtc {
namespace {

using namespace std::chrono_literals;
using testing::PeerLineReader;
using testing::PeerLineWriter;
using testing::PeerMessage;
using velmora::testing::add_veth_pair;
using velmora::testing::Fd;
using velmora::testing::Netns;
using velmora::testing::NetnsFailure;

// Connecting takes a second or two; these only bound a hang.
constexpr auto kExchangeLimit = 60s;
constexpr auto kExitLimit = 15s;

// Two namespaces joined by a veth pair with one private address at each end; nothing of it
// is ever in the test's own namespace.
struct PeerNetwork {
  Netns sender;
  Netns receiver;
  std::string sender_address;
  std::string receiver_address;
};

std::expected<PeerNetwork, NetnsFailure> make_peer_network() {
  const std::string id = std::to_string(::getpid());
  auto sender = Netns::create("velmora-peer-s-" + id);
  if (!sender) {
    return std::unexpected(sender.error());
  }
  auto receiver = Netns::create("velmora-peer-r-" + id);
  if (!receiver) {
    return std::unexpected(receiver.error());
  }
  PeerNetwork net{std::move(*sender), std::move(*receiver), "10.213.46.1", "10.213.46.2"};
  // libnice gathers only on running links, which the pair's set-up waits for.
  auto joined = add_veth_pair({&net.sender, "vps" + id, net.sender_address + "/30"},
                              {&net.receiver, "vpr" + id, net.receiver_address + "/30"});
  if (!joined) {
    return std::unexpected(joined.error());
  }
  return net;
}

// One child program inside a namespace, talking over a socket whose other end only it holds.
struct Peer {
  const char* role;
  Fd channel;
  base::Process process;
  std::unique_ptr<PeerLineWriter> out;
  PeerLineReader in;
  bool open = true;
};

std::expected<Peer, std::string>
start_peer(const char* role, const Netns& netns, const std::string& program) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return std::unexpected(std::string("socketpair failed"));
  }
  Fd ours(pair[0]);
  Fd theirs(pair[1]);
  // Only the child's end survives exec; the test spawns from this one thread.
  ::fcntl(theirs.get(), F_SETFD, 0);
  base::ProcessSpec launch;
  launch.kept_fds = {theirs.get()};
  launch.argv = {program, "--channel-fd=" + std::to_string(theirs.get())};
  auto process = netns.spawn(launch);
  if (!process) {
    return std::unexpected(process.error());
  }
  auto out = std::make_unique<PeerLineWriter>(ours.get());
  return Peer{role, std::move(ours), std::move(*process), std::move(out), {}};
}

std::string describe(const PeerMessage& m) {
  return m.kind + " " + json::write_compact(m.body);
}

TEST(RealPeer, OneOfferConnectsAndTheReceiverDecodes) {
  auto net = make_peer_network();
  if (!net && net.error().not_permitted) {
    GTEST_SKIP() << "network namespaces cannot be made here: " << net.error().text;
  }
  ASSERT_TRUE(net) << net.error().text;

  auto sender = start_peer("sender", net->sender, VELMORA_PEER_SENDER);
  ASSERT_TRUE(sender) << sender.error();
  auto receiver = start_peer("receiver", net->receiver, VELMORA_PEER_RECEIVER);
  ASSERT_TRUE(receiver) << receiver.error();

  int offer_events = 0;
  std::vector<std::string> candidates;
  std::optional<json::Value> connected;
  std::optional<json::Value> report;
  bool decoded = false;
  std::vector<std::string> errors;
  // What came from whom, in order, for the failure messages.
  std::string traffic;

  auto from_sender = [&](const PeerMessage& m) {
    if (m.kind == "event") {
      if (m.body.value("name", "") == "native-webrtc-offer") {
        ++offer_events;
        receiver->out->send("offer", m.body["payload"]);
      }
    } else if (m.kind == "candidate") {
      candidates.push_back(m.body.value("candidate", ""));
      receiver->out->send("candidate", m.body);
    } else if (m.kind == "connected") {
      connected = m.body;
    } else if (m.kind == "report") {
      report = m.body;
    } else {
      errors.push_back("sender: " + describe(m));
    }
  };
  auto from_receiver = [&](const PeerMessage& m) {
    if (m.kind == "answer" || m.kind == "candidate") {
      if (m.kind == "candidate") {
        candidates.push_back(m.body.value("candidate", ""));
      }
      sender->out->send(m.kind, m.body);
    } else if (m.kind == "frames") {
      decoded = true;
    } else {
      errors.push_back("receiver: " + describe(m));
    }
  };

  // Relays until `done` holds, a child ends or reports an error, or the limit passes.
  auto relay_until = [&](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + kExchangeLimit;
    while (!done() && errors.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) {
        errors.push_back("timed out");
        return;
      }
      pollfd fds[2] = {{sender->channel.get(), POLLIN, 0}, {receiver->channel.get(), POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
        errors.push_back("poll failed");
        return;
      }
      for (auto [peer, index] : {std::pair{&*sender, 0}, std::pair{&*receiver, 1}}) {
        if ((fds[index].revents & (POLLIN | POLLHUP)) == 0) {
          continue;
        }
        char buffer[8192];
        ssize_t n = ::read(peer->channel.get(), buffer, sizeof buffer);
        if (n <= 0) {
          errors.push_back(std::string(peer->role) + " ended early");
          return;
        }
        peer->in.append(std::string_view(buffer, static_cast<std::size_t>(n)));
        while (auto m = peer->in.next()) {
          traffic += std::string(index == 0 ? " S:" : " R:") + m->kind;
          if (index == 0) {
            from_sender(*m);
          } else {
            from_receiver(*m);
          }
        }
      }
    }
  };

  relay_until([&] { return connected && decoded; });
  ASSERT_TRUE(errors.empty()) << errors.front() << "; connected " << connected.has_value()
                              << ", decoded " << decoded << ", offers " << offer_events
                              << "; traffic" << traffic;
  sender->out->send("report", json::Value::object());
  relay_until([&] { return report.has_value(); });
  ASSERT_TRUE(errors.empty()) << errors.front();
  for (auto* peer : {&*sender, &*receiver}) {
    peer->out->send("quit", json::Value::object());
  }
  for (auto* peer : {&*sender, &*receiver}) {
    auto finished = peer->process.wait_for(kExitLimit);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_FALSE(finished->timed_out) << peer->role;
    EXPECT_EQ(finished->status.shell_code(), 0) << peer->role;
  }

  // The signal and the timer both asked (a later negotiation-needed may ask again); exactly one
  // request started the session's one offer.
  const auto& requests = (*report)["requests"];
  int started = 0;
  std::set<std::string> reasons;
  for (const auto& r : requests) {
    started += r["started"].get<bool>() ? 1 : 0;
    reasons.insert(r["reason"].get<std::string>());
  }
  EXPECT_EQ(started, 1) << json::write_compact(requests);
  EXPECT_EQ(reasons, (std::set<std::string>{"signal:on-negotiation-needed",
                                            "timeout:missing-negotiation-needed"}));
  EXPECT_EQ(offer_events, 1);
  const auto& stages = (*report)["stages"];
  EXPECT_EQ(stages.value("offer_created", 0), 1) << json::write_compact(stages);
  EXPECT_EQ(stages.value("offer_request_started", 0), 1) << json::write_compact(stages);
  EXPECT_EQ(stages.value("offer_request_failed", 0), 0) << json::write_compact(stages);
  EXPECT_GE(stages.value("offer_request_skipped", 0), 1) << json::write_compact(stages);

  // Host candidates only, and the pair met on the veth addresses.
  ASSERT_FALSE(candidates.empty());
  bool sender_address_seen = false;
  bool receiver_address_seen = false;
  for (const auto& c : candidates) {
    EXPECT_EQ(parse_candidate_type(c), "host") << c;
    auto address = parse_candidate_address(c);
    sender_address_seen |= address == net->sender_address;
    receiver_address_seen |= address == net->receiver_address;
  }
  EXPECT_TRUE(sender_address_seen);
  EXPECT_TRUE(receiver_address_seen);

  // `connected` came when is_webrtc_connected first held; by the report DTLS is done too.
  EXPECT_TRUE((*report)["is_webrtc_connected"].get<bool>());
  const auto& states = (*report)["states"];
  EXPECT_EQ(states.value("webrtc_connection_state", ""),
            "(GstWebRTCPeerConnectionState) ((GstWebRTCPeerConnectionState) "
            "GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)")
      << json::write_compact(states);
  EXPECT_TRUE(states.value("webrtc_ice_connection_state", "").ends_with("_CONNECTED)") ||
              states.value("webrtc_ice_connection_state", "").ends_with("_COMPLETED)"))
      << json::write_compact(states);
}

}  // namespace
}  // namespace velmora::native_webrtc
