// The signaling server as a stranger on the LAN meets it: the harness in "pc" (10.77.0.1), the
// stranger in "tv" (10.77.0.2) with python3-websockets over a veth, a normal exchange beside the
// attack and after it; the server's memory, descriptors and threads read from /proc.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "base/process.h"
#include "local_servers/signaling/room_channel.h"
#include "local_servers/signaling/signaling_server.h"
#include "records/json/value.h"
#include "support/netns.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::signaling {
namespace {

using Harness = native_webrtc::testing::HookHarness;
using velmora::testing::Netns;
using velmora::testing::PcAndTv;
using namespace std::chrono_literals;

constexpr char kPcAddress[] = "10.77.0.1";

struct ProcFigures {
  long rss_kib = -1;
  long peak_kib = -1;
  long descriptors = 0;
  long threads = 0;
};

long count_entries(const std::filesystem::path& dir) {
  long n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

ProcFigures figures(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  ProcFigures out;
  std::ifstream status(proc / "status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    fields >> key >> value;
    if (key == "VmRSS:") {
      out.rss_kib = value;
    } else if (key == "VmHWM:") {
      out.peak_kib = value;
    }
  }
  out.descriptors = count_entries(proc / "fd");
  out.threads = count_entries(proc / "task");
  return out;
}

// The peak resident size starts again from the current one.
void reset_peak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

class SignalingNetns : public ::testing::Test {
protected:
  void SetUp() override {
    auto made = velmora::testing::make_pc_and_tv();
    if (!made && made.error().not_permitted) {
      GTEST_SKIP() << "network namespaces cannot be made here: " << made.error().text;
    }
    ASSERT_TRUE(made) << made.error().text;
    net_.emplace(std::move(*made));
    auto veth = velmora::testing::add_veth_pair({&net_->pc, "lan0", "10.77.0.1/24"},
                                                {&net_->tv, "peer0", "10.77.0.2/24"});
    ASSERT_TRUE(veth) << veth.error().text;
    harness_ =
        std::make_unique<Harness>(std::vector<std::string>{},
                                  std::vector<std::string>{"ip", "netns", "exec", net_->pc.name()});
    auto answer = harness_->call("start_signaling_server", {{"port", 0}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    port_ = answer["result"].get<std::uint16_t>();
  }

  void TearDown() override { harness_.reset(); }

  pid_t pid() { return harness_->process().pid(); }

  // Runs a scenario inside `netns` against `host`, reading the harness's events meanwhile (its
  // log records would queue up unread otherwise); answers how many log messages held `needle`.
  std::size_t run_clients(const Netns& netns,
                          const std::string& scenario,
                          const std::string& host,
                          const std::string& needle = "\x01",
                          const std::string& extra = "CYCLES=100") {
    base::ProcessSpec launch{.argv = {"/usr/bin/python3", VELMORA_SIGNALING_CLIENTS, scenario,
                                      std::to_string(port_), host,
                                      "MESSAGE_MAX=" + std::to_string(kMaxSignalingMessageBytes),
                                      "ROOM_MEMBERS=" + std::to_string(kMaxRoomMembers),
                                      "ROOMS=" + std::to_string(kMaxSignalingRooms), extra},
                             .env = {},
                             .stdout_mode = base::Stdio::capture,
                             .stderr_mode = base::Stdio::capture};
    auto child = base::Process::spawn(netns.inside(launch));
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (!child) {
      return 0;
    }
    std::size_t matched = 0;
    const auto limit = std::chrono::steady_clock::now() + 240s;
    // The wait is on the harness's events; the child's end is only looked at between them.
    while (!child->wait_until(std::chrono::steady_clock::now())) {
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << scenario << " did not end";
        break;
      }
      matched += take_events(needle, 20ms);
    }
    auto finished = child->wait_for(10s);
    EXPECT_TRUE(finished.has_value());
    if (finished) {
      EXPECT_EQ(finished->status.code, 0) << scenario << ": " << finished->out << finished->err;
    }
    return matched + take_events(needle, 0ms);
  }

  // Reads the events that come within `wait` and all that follow closely; counts the log
  // messages holding `needle`.
  std::size_t take_events(const std::string& needle, std::chrono::milliseconds wait) {
    std::size_t matched = 0;
    while (auto event = harness_->next_event(wait)) {
      const json::Value& payload = (*event)["payload"];
      if ((*event)["event"] == "log://log" && payload.contains("message") &&
          payload["message"].get<std::string>().find(needle) != std::string::npos) {
        ++matched;
      }
      wait = 1ms;
    }
    return matched;
  }

  std::optional<PcAndTv> net_;
  std::unique_ptr<Harness> harness_;
  std::uint16_t port_ = 0;
};

// Three rooms of 4 MiB messages, three of members that send a ring's worth of messages just
// under the limit and read none: before, the server kept every room's last 100 messages (RSS
// 5 MB -> 1,259 MB); now each room holds at most its byte budget and the members are closed
// with the reason, while an offer/answer exchange in another room goes on unchanged.
TEST_F(SignalingNetns, FloodsStayWithinTheBudgetsWhileAnExchangeGoesOn) {
  // A first exchange, so that what the server allocates once is there before the figures.
  run_clients(net_->tv, "echo_and_rooms", kPcAddress);
  reset_peak(pid());
  const ProcFigures before = figures(pid());
  ASSERT_GT(before.rss_kib, 0);
  run_clients(net_->tv, "flood", kPcAddress);
  const ProcFigures after = figures(pid());
  const long growth_kib = after.peak_kib - before.rss_kib;
  RecordProperty("rss_before_kib", std::to_string(before.rss_kib));
  RecordProperty("peak_during_flood_kib", std::to_string(after.peak_kib));
  // Six rooms' budgets and the members' read buffers stay far below one unbounded room of
  // these messages (100 x 240 KiB = 24 MiB).
  constexpr long kBoundKib = 6 * kRoomByteBudget / 1024 + 16 * 1024;
  EXPECT_LT(growth_kib, kBoundKib) << "peak " << after.peak_kib << " KiB from " << before.rss_kib;
  // The computer's own side, on its loopback, after the attack.
  run_clients(net_->pc, "echo_and_rooms", "127.0.0.1");
}

TEST_F(SignalingNetns, RoomsAndMembersAreCappedAndFreedRoomsJoinAgain) {
  run_clients(net_->pc, "caps", "127.0.0.1");
  run_clients(net_->tv, "echo_and_rooms", kPcAddress);
}

// 100 members joining and leaving one by one leave no descriptor and no thread behind.
TEST_F(SignalingNetns, MembersJoiningAndLeavingLeaveNothingBehind) {
  const std::string closed = "WebSocket connection closed for room: cycle";
  // Each member's end is logged after its socket closed; the count is what the test waits on.
  auto closed_lines = [&](std::size_t counted, std::size_t wanted) {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (counted < wanted && std::chrono::steady_clock::now() < limit) {
      counted += take_events(closed, 100ms);
    }
    return counted;
  };
  // A first member: what the server makes once is not counted as left behind.
  EXPECT_EQ(closed_lines(run_clients(net_->tv, "join_leave", kPcAddress, closed, "CYCLES=1"), 1),
            1u);
  const ProcFigures before = figures(pid());
  EXPECT_EQ(
      closed_lines(run_clients(net_->tv, "join_leave", kPcAddress, closed, "CYCLES=100"), 100),
      100u);
  const ProcFigures after = figures(pid());
  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_EQ(after.threads, before.threads);
}

}  // namespace
}  // namespace velmora::signaling
