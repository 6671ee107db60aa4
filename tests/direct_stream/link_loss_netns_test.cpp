// The direct session through the harness against the fake television, the harness in the
// computer's namespace "pc" (10.81.0.1), the television in "tv" (10.81.0.2): the computer's
// link deleted mid-stream, and a hundred starts and stops that must leave nothing behind.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "direct_stream/channel_handles.h"
#include "fakes/temp_folder.h"
#include "integration/fake_tv/fake_tv_process.h"
#include "records/json/value.h"
#include "support/netns.h"
#include "tests/direct_stream/harness_talk.h"

namespace velmora::direct_stream {
namespace {

using namespace std::chrono_literals;
using json::Value;
using velmora::testing::FakeTv;

constexpr const char* kTvAddress = "10.81.0.2";
constexpr int kVideoPort = 5001;
constexpr int kAudioPort = 5002;
constexpr int kControlPort = 5003;

// What /proc says of the harness: its open descriptors, those that are sockets, its threads,
// those of them idle in GLib's and GStreamer's thread pools (named "pool-…" or after their last
// task, "element:pad"; they end after 15 s unused), and its resident memory in kB.
struct ProcessFigures {
  std::size_t descriptors = 0;
  std::size_t sockets = 0;
  std::size_t threads = 0;
  std::size_t pooled = 0;
  std::size_t rss_kb = 0;
};

ProcessFigures figures_of(pid_t pid) {
  namespace fs = std::filesystem;
  ProcessFigures out;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(proc / "fd", ec)) {
    ++out.descriptors;
    out.sockets += fs::read_symlink(fd.path(), ec).string().starts_with("socket:") ? 1 : 0;
  }
  for (auto it = fs::directory_iterator(proc / "task", ec); it != fs::directory_iterator();
       it.increment(ec)) {
    ++out.threads;
    std::string name;
    std::getline(std::ifstream(it->path() / "comm"), name);
    out.pooled += name.starts_with("pool-") || name.find(':') != std::string::npos ? 1 : 0;
  }
  std::ifstream status(proc / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) {
      out.rss_kb = std::stoul(line.substr(6));
    }
  }
  return out;
}

// The harness's TCP connections to the television (an owned socket: inode not 0), from its
// namespace's table.
std::size_t connections_to_tv(pid_t pid) {
  std::ifstream table(std::filesystem::path("/proc") / std::to_string(pid) / "net" / "tcp");
  std::size_t n = 0;
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    // 10.81.0.2 as the table writes it: the address's bytes in host order, in hex.
    n += remote.starts_with("0200510A:") && inode != "0" ? 1 : 0;
  }
  return n;
}

std::ostream& operator<<(std::ostream& out, const ProcessFigures& f) {
  return out << f.descriptors << " descriptors (" << f.sockets << " sockets), " << f.threads
             << " threads (" << f.pooled << " pooled), " << f.rss_kb << " kB";
}

class DirectLinkLossTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "the capture needs a display (scripts/test-env.sh)";
    }
    auto net = velmora::testing::make_pc_and_tv();
    if (!net) {
      if (net.error().not_permitted) {
        GTEST_SKIP() << "network namespaces cannot be made here: " << net.error().text;
      }
      FAIL() << net.error().text;
    }
    net_ = std::make_unique<velmora::testing::PcAndTv>(std::move(*net));
    pc_link_ = velmora::testing::unique_netns_name("lp");
    auto joined = velmora::testing::add_veth_pair(
        {&net_->pc, pc_link_, "10.81.0.1/24"},
        {&net_->tv, velmora::testing::unique_netns_name("lt"), std::string(kTvAddress) + "/24"});
    ASSERT_TRUE(joined) << joined.error().text;

    const Value accept = {
        {"status", "accept"},
        {"sessionId", "tv-session"},
        {"ports", {{"video", kVideoPort}, {"audio", kAudioPort}, {"control", kControlPort}}}};
    Value replies = Value::array();
    replies.push_back({{"status", 200}, {"body", json::write_compact(accept)}});
    Value lines = Value::array();
    lines.push_back({{"at_ms", 0}, {"text", "HELLO|role=tv"}});
    lines.push_back({{"at_ms", 200}, {"via", "udp"}, {"text", "HEALTH_REPORT|fps=30|rttMs=4"}});
    Value script = Value::object();
    script["http"]["27181"]["replies"] = replies;
    script["video"]["port"] = kVideoPort;
    script["audio"]["port"] = kAudioPort;
    script["control"] = {{"port", kControlPort}, {"lines", lines}};
    auto tv = FakeTv::start(VELMORA_FAKE_TV, net_->tv, script, dir_.path());
    ASSERT_TRUE(tv) << tv.error();
    tv_ = std::make_unique<FakeTv>(std::move(*tv));

    const std::vector<std::string> args{"--stdio", "--data-dir", (dir_.path() / "data").string(),
                                        "--test-hooks"};
    std::unique_ptr<harness::testing::HarnessProcess> process;
    auto started = net_->pc.run_inside([&] {
      process = std::make_unique<harness::testing::HarnessProcess>(
          args, (dir_.path() / "stderr.txt").string());
    });
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(process->started());
    harness_ = std::make_unique<testing::HarnessTalk>(std::move(process));
    ASSERT_TRUE(harness_->call("test_direct_clock", {{"manual", true}})["ok"].get<bool>());
  }

  void TearDown() override {
    harness_.reset();
    if (tv_) {
      tv_->stop();
    }
  }

  void start_session() {
    auto reply =
        harness_->call("start_direct_streaming", testing::direct_start_args(kTvAddress, "gdi"));
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    ASSERT_TRUE(reply["result"]["success"].get<bool>()) << reply.dump();
  }

  // The stop's answer, given a generous bound whatever the link does.
  void stop_session() {
    auto stopped = harness_->call("stop_direct_streaming", Value::object(), 15s);
    ASSERT_TRUE(stopped["ok"].get<bool>()) << stopped.dump();
  }

  // The fake television's events of `kind` once there are `count`, or what there is after 20 s.
  std::size_t await_tv(const std::string& kind, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (tv_->events(kind).size() < count && std::chrono::steady_clock::now() < deadline) {
      tv_->await_events(tv_->events().size() + 1, 200ms);
    }
    return tv_->events(kind).size();
  }

  // `read()` once `done` holds of it, or its last reading after 30 s: what a session held goes
  // after the stop's answer. The harness's output is read meanwhile.
  template <class Read, class Done>
  auto read_once(Read read, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto now = read();
    while (!done(now) && std::chrono::steady_clock::now() < deadline) {
      harness_->await_log("\x01", 1, 100ms);
      now = read();
    }
    return now;
  }

  // Once no thread waits in a pool any more.
  ProcessFigures settled_figures() {
    return read_once([this] { return figures_of(harness_->process().pid()); },
                     [](const ProcessFigures& now) { return now.pooled == 0; });
  }

  bool audio_sent() const { return harness_->logs_containing("本次投屏自动降级为纯视频") == 0; }

  velmora::testing::TempFolder dir_;
  std::unique_ptr<velmora::testing::PcAndTv> net_;
  std::string pc_link_;
  std::unique_ptr<FakeTv> tv_;
  std::unique_ptr<testing::HarnessTalk> harness_;
};

// The computer's link goes while it streams. The video loop's next writes go unacknowledged
// and break the connection; the connection cycle that follows meets an unreachable network
// (errors, not time-outs: no network warning) and, after its minute on the manual clock, the
// channel is reported lost. The stop then answers at once although the audio and control
// connections still wait for acknowledgements, and every socket of the session goes with it.
TEST_F(DirectLinkLossTest, TheComputersLinkDeletedMidStreamIsSeenReportedAndStopped) {
  ASSERT_NO_FATAL_FAILURE(start_session());
  ASSERT_GE(await_tv("video_frame", 10), 10U);
  ASSERT_GE(await_tv("control_accept", 1), 1U);
  if (audio_sent()) {
    ASSERT_GE(await_tv("audio_frame", 10), 10U);
  }

  auto deleted = velmora::testing::run_ip({"-n", net_->pc.name(), "link", "del", pc_link_});
  ASSERT_TRUE(deleted) << deleted.error().text;

  // Unacknowledged for 10 s, or a write that waits 10 s: the connection counts as broken.
  const auto broken = harness_->await_log(
      "pontiro-tcp | Video socket disconnected, waiting before reconnecting...", 1, 40s);
  ASSERT_TRUE(broken.has_value()) << "the video loop never saw the link go";

  // Each wait of the cycle passes on the manual clock: 0.5 s before the cycle, then the
  // back-off after each failed attempt, until a failure finds the minute over.
  ASSERT_TRUE(harness_->call("test_direct_clock", {{"advance_ms", 500}})["ok"].get<bool>());
  const std::regex retry(R"(retrying in (\d+)(ms|s)\.\.\. \(attempt (\d+)\))");
  long cycle_ms = 0;
  std::size_t attempts = 0;
  for (;;) {
    ++attempts;
    ASSERT_LE(attempts, 30U);
    auto failed =
        harness_->await_log("pontiro-tcp | Failed to connect to Video port: ", attempts, 10s);
    ASSERT_TRUE(failed.has_value()) << "no attempt " << attempts;
    const std::string text = harness_->all_seen()[*failed].text;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, retry)) << text;
    EXPECT_EQ(std::stoul(m[3]), attempts);
    if (cycle_ms >= 60'000) {
      break;  // this failure finds the minute over
    }
    const long ms = std::stol(m[1]) * (m[2] == "s" ? 1000 : 1);
    ASSERT_TRUE(harness_->call("test_direct_clock", {{"advance_ms", ms}})["ok"].get<bool>());
    cycle_ms += ms;
  }
  const auto gave_up = harness_->await_log("giving up this session", 1, 10s);
  ASSERT_TRUE(gave_up.has_value());
  const std::string gave_up_text = harness_->all_seen()[*gave_up].text;
  EXPECT_TRUE(gave_up_text.ends_with("] pontiro-tcp | Video port 10.81.0.2:5001 unreachable after "
                                     "16 attempts in 63s, giving up this session"))
      << gave_up_text;
  const auto lost = harness_->await("pontiro-channel-lost", "", 1, 10s);
  ASSERT_TRUE(lost.has_value());
  EXPECT_LT(*broken, *gave_up);
  EXPECT_LT(*gave_up, *lost);
  const Value payload = harness_->all_seen()[*lost].payload;
  EXPECT_EQ(payload, Value({{"session_id", "tv-session"},
                            {"channel", "video"},
                            {"host", kTvAddress},
                            {"port", kVideoPort},
                            {"attempts", 16},
                            {"elapsed_ms", 62500},
                            {"message", "video 通道在 62 秒内重连 16 次仍未成功（10.81.0.2:5001），"
                                        "电视端投屏服务已不可用"}}));
  EXPECT_TRUE(harness_->seen("pontiro-network-warning").empty());

  // The event goes out just before the video loop ends and lowers its flag.
  const Value registry =
      read_once([this] { return harness_->call("test_direct_registry")["result"]; },
                [](const Value& now) {
                  const Value& channels = now["channels"];
                  return !channels.empty() && channels[0]["running"] == false;
                });
  ASSERT_TRUE(registry["pipeline"].get<bool>()) << registry.dump();
  EXPECT_EQ(registry["channels"][0], Value({{"name", "video"}, {"running", false}}));
  const Value& sender = registry["sender"];
  EXPECT_LE(sender["video_queue_peak_frames"].get<std::size_t>(), kVideoQueueFrames);
  EXPECT_LE(sender["video_queue_peak_bytes"].get<std::size_t>(), kVideoQueueBytes);

  // Audio and control still wait for their acknowledgements: the stop must not.
  const pid_t pid = harness_->process().pid();
  EXPECT_GE(connections_to_tv(pid), 1U);
  ASSERT_NO_FATAL_FAILURE(stop_session());
  const Value after = harness_->call("test_direct_registry")["result"];
  EXPECT_TRUE(after["channels"].empty());
  EXPECT_FALSE(after["pipeline"].get<bool>());
  EXPECT_EQ(
      read_once([pid] { return connections_to_tv(pid); }, [](std::size_t n) { return n == 0; }),
      0U);
}

// A hundred sessions, each started to the television and stopped: once the thread pools are
// idle, the harness's descriptors and threads are what they were after the first session. Its
// memory is reported.
TEST_F(DirectLinkLossTest, AHundredStartsAndStopsLeaveNoDescriptorOrThread) {
  ASSERT_NO_FATAL_FAILURE(start_session());
  ASSERT_NO_FATAL_FAILURE(stop_session());
  const ProcessFigures before = settled_figures();
  ASSERT_EQ(before.pooled, 0U) << before;

  constexpr int kCycles = 100;
  for (int i = 0; i < kCycles; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NO_FATAL_FAILURE(start_session());
    ASSERT_NO_FATAL_FAILURE(stop_session());
  }
  const ProcessFigures after = settled_figures();
  EXPECT_EQ(after.descriptors, before.descriptors) << "before: " << before << "; after: " << after;
  EXPECT_EQ(after.sockets, before.sockets) << "before: " << before << "; after: " << after;
  EXPECT_EQ(after.threads, before.threads) << "before: " << before << "; after: " << after;
  EXPECT_EQ(harness_->logs_containing("CastSummaryReport | " + std::string(40, '=')),
            static_cast<std::size_t>(kCycles + 1));
  RecordProperty("rss_before_kb", static_cast<int>(before.rss_kb));
  RecordProperty("rss_after_kb", static_cast<int>(after.rss_kb));
  std::cout << "rss " << before.rss_kb << " kB -> " << after.rss_kb << " kB after " << kCycles
            << " sessions\n";
}

}  // namespace
}  // namespace velmora::direct_stream
