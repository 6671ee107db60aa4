// A stranger on the home network, in its own namespace on the computer's bridge, floods the
// front: heads sent a byte every 5 s, a thousand idle connections, a stream of M-SEARCH. What
// one peer can take stays bounded (threads, descriptors, answers) and the controller is served
// during the flood and after it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "base/process.h"
#include "cast/stable_dlna/accept_loop.h"
#include "cast/stable_dlna/front_network.h"
#include "cast/stable_dlna/search_budget.h"
#include "cast/stable_dlna/udp_peer.h"
#include "fakes/thread_names.h"

namespace velmora::cast::stable_dlna::testing {
namespace {

using namespace std::chrono_literals;

// The stranger's script in its namespace, read line by line.
class Stranger {
public:
  Stranger(const velmora::testing::Netns& ns, std::vector<std::string> args) {
    base::ProcessSpec launch;
    launch.argv = {"/usr/bin/python3",
                   std::string(VELMORA_SOURCE_DIR) + "/tests/cast/stable_dlna/stranger.py"};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.stdout_mode = base::Stdio::capture;
    auto started = ns.spawn(launch);
    EXPECT_TRUE(started) << started.error();
    if (started) {
      process_.emplace(std::move(*started));
      out_ = process_->release_stdout();
    }
  }

  ~Stranger() {
    if (out_ >= 0) {
      ::close(out_);
    }
  }

  Stranger(const Stranger&) = delete;
  Stranger& operator=(const Stranger&) = delete;

  // The next line of its output; empty once it ended or after `limit`.
  std::string line(std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text_.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{out_, POLLIN, 0};
      if (out_ < 0 || left <= 0ms || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        return {};
      }
      char chunk[4096];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) {
        return {};
      }
      text_.append(chunk, static_cast<std::size_t>(n));
    }
    std::string first = text_.substr(0, text_.find('\n'));
    text_.erase(0, first.size() + 1);
    return first;
  }

  // Ends an idle stranger, which holds its connections until stopped.
  void release() {
    if (process_) {
      (void)process_->stop(2s);
    }
  }

private:
  std::optional<base::Process> process_;
  int out_ = -1;
  std::string text_;
};

// "[1, 3, -1]" as numbers.
std::vector<long> numbers_of(const std::string& list) {
  std::vector<long> out;
  std::size_t at = list.find_first_of("-0123456789");
  while (at != std::string::npos) {
    std::size_t used = 0;
    out.push_back(std::stol(list.substr(at), &used));
    at = list.find_first_of("-0123456789", at + used);
  }
  return out;
}

// This process's open sockets: the front's and its fake library's (the strangers' are theirs).
std::size_t open_sockets() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    n += std::filesystem::read_symlink(entry.path(), ec).string().starts_with("socket:") ? 1 : 0;
  }
  return n;
}

class FrontBounds : public FrontNetwork {
protected:
  void SetUp() override {
    FrontNetwork::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    ASSERT_NO_FATAL_FAILURE(add_stranger());
    start_plain_library();
    start_front();
  }

  // The controller's description request, as a real one would send it.
  bool controller_served(std::uint16_t port = 49183) {
    return from_controller(
               "GET / HTTP/1.1\r\nHost: 10.78.0.23:" + std::to_string(port) + "\r\n\r\n", port)
        .starts_with("HTTP/1.1 200 OK\r\n");
  }
};

TEST_F(FrontBounds, AHeadSentAByteEvery5SecondsHoldsAThreadOnlyUntilTheHeadDeadline) {
  // 70 connections to each listener; each gives up after 5 bytes (20 s) if never closed.
  std::vector<std::unique_ptr<Stranger>> floods;
  for (const char* port : {"49183", "49190"}) {
    floods.push_back(std::make_unique<Stranger>(
        *st_, std::vector<std::string>{"trickle", kFrontIp, port, "70", "5", "5"}));
    ASSERT_EQ(floods.back()->line(), "connected 70");
  }
  // While the heads trickle in, the controller is served on both listeners, and the stranger
  // holds no more than its share of the threads. The controller's last connections may still be
  // on their way out; the stranger's are held until the head deadline, long after the wait.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(controller_served(49183)) << i;
    EXPECT_TRUE(controller_served(49190)) << i;
  }
  EXPECT_LE(velmora::testing::threads_named_down_to("cast-stable-con", kMaxConnectionsPerPeer + 1),
            kMaxConnectionsPerPeer + 1);

  // Every slow connection was closed by the front: at once beyond the stranger's share, else
  // at the head deadline (10 s), by which it had sent at most 3 bytes (at 0, 5 and 10 s).
  for (auto& flood : floods) {
    const std::vector<long> sent = numbers_of(flood->line(40s));
    ASSERT_EQ(sent.size(), 70u);
    for (long bytes : sent) {
      EXPECT_NE(bytes, -1) << "a slow head outlived its deadline";
      EXPECT_LE(bytes, 3);
    }
  }
  // The slots are free again.
  EXPECT_EQ(velmora::testing::threads_named_after_join("cast-stable-con", 5s), 0u);
  EXPECT_TRUE(controller_served());
}

TEST_F(FrontBounds, AThousandIdleConnectionsCostNoMoreDescriptorsThanOnePeersShare) {
  // The announcer's sockets are open once it is online.
  ASSERT_TRUE(await_log("[Cast][stable] SSDP 已上线"));
  const std::size_t before = open_sockets();
  std::vector<std::unique_ptr<Stranger>> floods;
  for (const char* port : {"49183", "49190"}) {
    floods.push_back(
        std::make_unique<Stranger>(*st_, std::vector<std::string>{"idle", kFrontIp, port, "1100"}));
  }
  for (auto& flood : floods) {
    const std::string connected = flood->line();
    ASSERT_TRUE(connected.starts_with("connected ")) << connected;
    EXPECT_GE(std::stoul(connected.substr(10)), 1000u);
  }
  // The front keeps its share of the stranger's connections open and closed the rest (perhaps
  // but the one it is closing).
  EXPECT_LE(open_sockets(), before + kMaxConnectionsPerPeer + 1);
  EXPECT_LE(velmora::testing::threads_named("cast-stable-con"), kMaxConnectionsPerPeer);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(controller_served(49183)) << i;
    EXPECT_TRUE(controller_served(49190)) << i;
  }
  for (auto& flood : floods) {
    flood->release();
  }
  EXPECT_TRUE(controller_served());
}

TEST_F(FrontBounds, AStreamOfSearchesGetsNoMoreAnswersThanItsBudget) {
  ASSERT_TRUE(await_log("[Cast][stable] SSDP 已上线"));
  UdpPeer stranger;
  ASSERT_TRUE(stranger.open_searcher(*st_, kStrangerIp));
  const std::string query = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                            "MAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n";
  const auto start = std::chrono::steady_clock::now();
  constexpr int kQueries = 200;
  for (int i = 0; i < kQueries; ++i) {
    stranger.send_search(query);
  }
  std::size_t answers = 0;
  std::size_t answered_bytes = 0;
  while (auto answer = stranger.next(1s)) {
    ++answers;
    answered_bytes += answer->size();
  }
  // A second of silence ends the count; the budget refills meanwhile, so the bound counts it.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LE(static_cast<double>(answers),
            SearchBudget::kBurstAnswers + SearchBudget::kAnswersPerSecond * seconds);
  EXPECT_GE(answers, 6u) << "the stranger's first search is answered";
  EXPECT_LE(answered_bytes, query.size() * kQueries) << "the answers outweigh the queries";

  // The controller's own search is answered whole while the stranger's budget is spent.
  UdpPeer searcher;
  ASSERT_TRUE(searcher.open_searcher(*cp_, kControllerIp));
  searcher.send_search(query);
  std::size_t own = 0;
  while (searcher.next(1s)) {
    ++own;
  }
  EXPECT_EQ(own, 6u);
}

}  // namespace
}  // namespace velmora::cast::stable_dlna::testing
