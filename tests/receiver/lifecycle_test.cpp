// The receiver's start, stop, restart and network watch through the harness, each test in a
// network namespace of its own (loopback up) so that the fixed ports never meet another test's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "receiver/stranger.h"
#include "records/json/value.h"
#include "support/await_state.h"
#include "support/netns.h"
#include "tests/harness/harness_process.h"

namespace velmora::receiver {
namespace {

namespace fs = std::filesystem;
using harness::testing::HarnessProcess;
using velmora::testing::Fd;
using velmora::testing::Netns;

constexpr std::string_view kStatusPrefix = R"({"event":"pontiro-receiver-status","payload":)";

std::string wifi_adapter(const std::string& ip, const std::string& ssid_json = R"("HomeNet")") {
  return R"({"id":"wlan0","name":"wlan0","type":"wifi","ip":")" + ip +
         R"(","mac":"02:00:00:00:00:01","status":"connected","speed":null,"wifi_band":"5g",)"
         R"("wifi_ssid":)" +
         ssid_json + "}";
}

const std::string kEthernet =
    R"({"id":"eth0","name":"eth0","type":"ethernet","ip":"10.9.0.2","mac":"","status":"connected",)"
    R"("speed":null,"wifi_band":null,"wifi_ssid":null})";

std::string listening_status(const std::string& ip, int port, const std::string& ssid = "HomeNet") {
  return R"({"phase":"listening","label":"等待手机连接 · )" + ip + ":" + std::to_string(port) +
         R"(","bindIp":")" + ip + R"(","signalingPort":)" + std::to_string(port) + R"(,"ssid":")" +
         ssid + R"(","connected":false,"error":null})";
}

const std::string kStarting =
    R"({"phase":"starting","label":"启动中","bindIp":null,"signalingPort":null,"ssid":null,)"
    R"("connected":false,"error":null})";

class ReceiverLifecycleTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto made = Netns::create(velmora::testing::unique_netns_name("vrx"));
    if (!made) {
      if (made.error().not_permitted) {
        GTEST_SKIP() << "no network namespaces here: " << made.error().text;
      }
      FAIL() << made.error().text;
    }
    netns_.emplace(std::move(*made));
    auto up = velmora::testing::run_ip({"-n", netns_->name(), "link", "set", "lo", "up"});
    ASSERT_TRUE(up) << up.error().text;
    char pattern[] = "/tmp/velmora-rx-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    adapters_ = (dir_ / "adapters.json").string();
    statuses_.clear();
    answers_.clear();
    lines_.clear();
    next_id_ = 0;
  }

  void TearDown() override {
    harness_.reset();
    held_.clear();
    netns_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void write_adapters(const std::vector<std::string>& adapters) {
    std::string text = "[";
    for (std::size_t i = 0; i < adapters.size(); ++i) {
      text += (i ? "," : "") + adapters[i];
    }
    // Written beside and renamed, so a listing never reads half a file.
    const auto next = dir_ / "adapters.next";
    std::ofstream(next) << text << "]";
    fs::rename(next, adapters_);
  }

  // Listings of the adapters file so far (the harness counts each one).
  std::size_t adapter_reads() const {
    std::ifstream in(adapters_ + ".reads");
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
      ++count;
    }
    return count;
  }

  bool await_adapter_reads(std::size_t count) const {
    return velmora::testing::await_state([&] { return adapter_reads() >= count; },
                                         std::chrono::seconds(30), std::chrono::milliseconds(5));
  }

  // Takes `port` inside the namespace (TCP listening, or UDP bound), without SO_REUSEADDR.
  void occupy(int type, int port) {
    auto taken = netns_->run_inside([&] {
      Fd fd(::socket(AF_INET, type, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      if (type == SOCK_STREAM) {
        ASSERT_EQ(::listen(fd.get(), 4), 0);
      }
      held_.push_back(std::move(fd));
    });
    ASSERT_TRUE(taken) << taken.error();
  }

  void start_harness(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--stdio", "--data-dir", (dir_ / "data").string(), "--adapters",
                                  adapters_};
    args.insert(args.end(), extra.begin(), extra.end());
    harness_ = std::make_unique<HarnessProcess>(
        args, (dir_ / "stderr.txt").string(),
        std::vector<std::string>{"ip", "netns", "exec", netns_->name()});
    ASSERT_TRUE(harness_->started());
  }

  // The end of what the harness wrote to its standard error, for a failure's message.
  std::string harness_log_tail() const {
    std::ifstream in(dir_ / "stderr.txt");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  }

  // Reads lines until `stop` holds for a status or an answer; false at the deadline.
  bool read_until(const std::function<bool(const std::string& line)>& stop,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return false;
      }
      auto line = harness_->read_line(left);
      if (!line) {
        return false;
      }
      lines_.push_back(*line);
      if (line->starts_with(kStatusPrefix)) {
        statuses_.push_back(
            line->substr(kStatusPrefix.size(), line->size() - kStatusPrefix.size() - 1));
        if (stop(statuses_.back())) {
          return true;
        }
      } else {
        if (line->starts_with(R"({"id":)") || line->starts_with(R"({"error":)")) {
          answers_.push_back(*line);
        }
        if (stop(*line)) {
          return true;
        }
      }
    }
  }

  bool await_status(const std::string& status) {
    return std::find(statuses_.begin(), statuses_.end(), status) != statuses_.end() ||
           read_until([&](const std::string& line) { return line == status; });
  }

  // The statuses published until one of the phase "listening" or "failed".
  bool await_settled_status() {
    return read_until([](const std::string& line) {
      return line.starts_with(R"({"phase":"listening")") ||
             line.starts_with(R"({"phase":"failed")");
    });
  }

  // Sends the call and answers its answer line (statuses seen meanwhile are kept).
  std::string call(const std::string& cmd) {
    const int id = ++next_id_;
    harness_->write_line(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd +
                         R"(","args":{}})");
    std::string answer = "(no answer)";
    auto is_answer = [id, &answer](const std::string& line) {
      auto parsed = json::parse(line);
      if (parsed && parsed->is_object() && parsed->contains("id") && (*parsed)["id"] == id) {
        answer = line;
        return true;
      }
      return false;
    };
    (void)read_until(is_answer);
    return answer;
  }

  static std::string failure(const std::string& error, int id) {
    return R"({"error":")" + error + R"(","id":)" + std::to_string(id) + R"(,"ok":false})";
  }

  // A start from the page after a failed one fails again with the text its status holds. The
  // second start-up start may still be running then, and a start beside it answers null.
  void expect_start_answers_the_status_error(const std::string& error) {
    const int id = next_id_ + 1;
    const std::string answer = call("start_receiver");
    if (answer != ok("null", id)) {
      EXPECT_EQ(answer, failure(error, id));
      // The status and the answer travel apart: either may come first.
      const std::string tail = R"("error":")" + error + R"("})";
      EXPECT_TRUE(statuses_.back().ends_with(tail) || read_until([&](const std::string& line) {
                    return line.starts_with(R"({"phase":"failed")") && line.ends_with(tail);
                  }))
          << statuses_.back();
    }
  }

  static std::string ok(const std::string& result, int id) {
    return R"({"id":)" + std::to_string(id) + R"(,"ok":true,"result":)" + result + "}";
  }

  // Whether a TCP connection to ip:port inside the namespace is accepted.
  bool accepts(const std::string& ip, int port) {
    bool connected = false;
    auto tried = netns_->run_inside([&] {
      Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
      auto address = socket_address(ip, port);
      connected = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    });
    return tried && connected;
  }

  static sockaddr_in socket_address(const std::string& ip, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    return address;
  }

  // The negotiation's "ports" object, as compact text, from a POST inside the namespace.
  std::string negotiated_ports(int signaling_port, const std::string& ip = "127.0.0.1") {
    std::string reply;
    auto posted = netns_->run_inside([&] {
      Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
      auto address = socket_address(ip, signaling_port);
      ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      const std::string body = R"({"version":1,"minVersion":1})";
      const std::string request = "POST /negotiation HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  "Content-Type: application/json\r\nConnection: close\r\n"
                                  "Content-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body;
      ASSERT_EQ(::send(fd.get(), request.data(), request.size(), 0),
                static_cast<ssize_t>(request.size()));
      char chunk[4096];
      for (ssize_t n; (n = ::recv(fd.get(), chunk, sizeof chunk, 0)) > 0;) {
        reply.append(chunk, static_cast<std::size_t>(n));
      }
    });
    if (!posted) {
      return posted.error();
    }
    auto body_at = reply.find("\r\n\r\n");
    if (body_at == std::string::npos) {
      return "no body in: " + reply;
    }
    auto parsed = json::parse(reply.substr(body_at + 4));
    if (!parsed || !parsed->contains("ports")) {
      return "not a negotiation reply: " + reply;
    }
    return json::write_compact((*parsed)["ports"]);
  }

  std::optional<Netns> netns_;
  fs::path dir_;
  std::string adapters_;
  std::vector<Fd> held_;
  std::unique_ptr<HarnessProcess> harness_;
  std::vector<std::string> statuses_;
  std::vector<std::string> answers_;
  std::vector<std::string> lines_;
  int next_id_ = 0;
};

// The start-up's two starts and three more from the page, all at once: one start does the
// work, publishing "starting" and "listening" once; a start while listening publishes nothing.
TEST_F(ReceiverLifecycleTest, ConcurrentStartsListenOnceAndPublishTheSequence) {
  write_adapters({kEthernet, wifi_adapter("127.0.0.1")});
  start_harness();
  for (int id = 1; id <= 3; ++id) {
    harness_->write_line(R"({"id":)" + std::to_string(id) +
                         R"(,"cmd":"start_receiver","args":{}})");
  }
  next_id_ = 3;
  ASSERT_TRUE(await_settled_status());
  ASSERT_TRUE(answers_.size() == 3 ||
              read_until([this](const std::string&) { return answers_.size() == 3; }));
  for (const auto& answer : answers_) {
    EXPECT_TRUE(answer.find(R"("ok":true,"result":null)") != std::string::npos) << answer;
  }
  EXPECT_EQ(statuses_, (std::vector<std::string>{kStarting, listening_status("127.0.0.1", 27181)}));

  EXPECT_EQ(call("start_receiver"), ok("null", 4));
  EXPECT_EQ(call("get_receiver_status"), ok(listening_status("127.0.0.1", 27181), 5));
  EXPECT_EQ(statuses_.size(), 2u) << "a start while listening published";

  const std::string shell = call("__harness_shell_state");
  EXPECT_NE(shell.find("📱 手机投屏到电脑 · 等待手机连接 · 127.0.0.1:27181"), std::string::npos)
      << shell;
}

// A stop ends the session and returns to listening without the port in the label; the ports
// keep answering, a negotiation is accepted again and a second stop publishes again.
TEST_F(ReceiverLifecycleTest, StopNegotiateStop) {
  write_adapters({wifi_adapter("127.0.0.1", "null")});
  start_harness();
  ASSERT_TRUE(await_settled_status());
  ASSERT_EQ(statuses_.back(), R"({"phase":"listening","label":"等待手机连接 · 127.0.0.1:27181",)"
                              R"("bindIp":"127.0.0.1","signalingPort":27181,"ssid":null,)"
                              R"("connected":false,"error":null})");
  const std::string stopped =
      R"({"phase":"listening","label":"等待手机连接 · 127.0.0.1","bindIp":"127.0.0.1",)"
      R"("signalingPort":27181,"ssid":null,"connected":false,"error":null})";

  EXPECT_EQ(call("stop_receiver"), ok("null", 1));
  ASSERT_TRUE(await_status(stopped));
  EXPECT_EQ(call("get_receiver_status"), ok(stopped, 2));

  EXPECT_EQ(negotiated_ports(27181), R"({"audio":27184,"control":27185,"video":27183})");
  // The negotiated phone's video connection belongs to the new set the second stop cancels.
  Fd video;
  auto connected = netns_->run_inside([&] {
    video = Fd(::socket(AF_INET, SOCK_STREAM, 0));
    auto address = socket_address("127.0.0.1", 27183);
    ASSERT_EQ(::connect(video.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  });
  ASSERT_TRUE(connected) << connected.error();
  ASSERT_TRUE(read_until(
      [](const std::string& line) { return line.starts_with(R"({"phase":"connected")"); }));
  EXPECT_EQ(statuses_.back(),
            R"({"phase":"connected","label":"手机已连接 · 127.0.0.1","bindIp":"127.0.0.1",)"
            R"("signalingPort":27181,"ssid":null,"connected":true,"error":null})");

  EXPECT_EQ(call("stop_receiver"), ok("null", 3));
  ASSERT_TRUE(await_status(stopped));
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(video.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte = 0;
  EXPECT_EQ(::recv(video.get(), &byte, 1, 0), 0) << "the video connection stayed open";
}

// Without a phone connected meanwhile, the hang-up refreshes the mDNS advertisement after its
// delay; here no advertisement runs, so the refresh reports why.
TEST_F(ReceiverLifecycleTest, StopRefreshesDiscoveryAfterTheDelay) {
  write_adapters({wifi_adapter("127.0.0.1")});
  start_harness({"--hangup-refresh-ms", "200"});
  ASSERT_TRUE(await_settled_status());
  EXPECT_EQ(call("stop_receiver"), ok("null", 1));
  EXPECT_TRUE(read_until([](const std::string& line) {
    return line.starts_with(R"({"event":"log://log")") &&
           line.find("[Pontiro Receiver] mDNS 挂断兜底刷新失败: ") != std::string::npos;
  }));
}

struct PortCase {
  std::string name;
  std::vector<int> tcp;
  std::vector<int> udp;
  // Listening: the signaling port and the negotiated ports; failed: the error's beginning.
  int signaling_port = 0;
  std::string ports;
  std::string error;
};

std::vector<int> range(int first, int count) {
  std::vector<int> ports;
  for (int i = 0; i < count; ++i) {
    ports.push_back(first + i);
  }
  return ports;
}

TEST_F(ReceiverLifecycleTest, OccupiedPortsMoveOnOrFail) {
  const std::string in_use = "（Address already in use (os error 98)）";
  const std::vector<PortCase> cases = {
      {"signaling 27181",
       {27181},
       {},
       27180,
       R"({"audio":27184,"control":27185,"video":27183})",
       ""},
      {"signaling both",
       {27181, 27180},
       {},
       0,
       "",
       "信令端口 27181/27180 均被占用，手机将无法连接，请关闭占用端口的程序后重试" + in_use},
      {"video 27183", {27183}, {}, 27181, R"({"audio":27185,"control":27186,"video":27184})", ""},
      {"all video ports",
       range(27183, 32),
       {},
       0,
       "",
       "端口 27183 起连续 32 个端口都不可用" + in_use},
      {"control UDP 27185",
       {},
       {27185},
       27181,
       R"({"audio":27184,"control":27186,"video":27183})",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    write_adapters({wifi_adapter("127.0.0.1")});
    for (int port : c.tcp) {
      occupy(SOCK_STREAM, port);
    }
    for (int port : c.udp) {
      occupy(SOCK_DGRAM, port);
    }
    start_harness();
    ASSERT_TRUE(await_settled_status());
    if (c.error.empty()) {
      EXPECT_EQ(statuses_.back(), listening_status("127.0.0.1", c.signaling_port));
      EXPECT_EQ(negotiated_ports(c.signaling_port), c.ports);
    } else {
      const std::string failed =
          R"({"phase":"failed","label":"启动失败（端口被占用）","bindIp":"127.0.0.1",)"
          R"("signalingPort":null,"ssid":null,"connected":false,"error":")" +
          c.error + R"("})";
      EXPECT_EQ(statuses_.back(), failed);
      expect_start_answers_the_status_error(c.error);
    }
  }
}

// The start's failures before any port: each passes through "starting" and answers its text.
TEST_F(ReceiverLifecycleTest, AdapterFailuresPublishTheirTexts) {
  struct Case {
    std::string name;
    std::optional<std::vector<std::string>> adapters;  // none: the file is missing
    std::string label;
    std::string bind_ip;  // JSON
    std::string error;
  };

  const std::vector<Case> cases = {
      {"no Wi-Fi adapter", std::vector<std::string>{kEthernet}, "启动失败（无 Wi-Fi）", "null",
       "未检测到可用的 Wi-Fi 网卡，直投接收服务未启动"},
      {"listing fails", std::nullopt, "启动失败（无 Wi-Fi）", "null",
       "读取网络适配器失败: adapter fixture "},
      {"empty address", std::vector<std::string>{wifi_adapter("")}, "启动失败（端口被占用）",
       R"("")",
       "信令端口 27181/27180 均被占用，手机将无法连接，请关闭占用端口的程序后重试（Invalid "
       "argument "
       "(os error 22)）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.adapters) {
      write_adapters(*c.adapters);
    }
    start_harness();
    ASSERT_TRUE(await_settled_status());
    ASSERT_GE(statuses_.size(), 2u);
    EXPECT_EQ(statuses_[statuses_.size() - 2], kStarting);
    const std::string failed = statuses_.back();
    const std::string head =
        R"({"phase":"failed","label":")" + c.label + R"(","bindIp":)" + c.bind_ip +
        R"(,"signalingPort":null,"ssid":null,"connected":false,"error":")" + c.error;
    EXPECT_TRUE(failed.starts_with(head)) << failed;
    const std::string error = failed.substr(failed.find(R"("error":")") + 9);
    expect_start_answers_the_status_error(error.substr(0, error.size() - 2));
  }
}

// A new address seen on two checks in a row restarts the receiver there; an address that flips
// back before the next check restarts nothing. The checks are counted, not timed: the period
// only has to be long beside the test's own reaction to a check.
TEST_F(ReceiverLifecycleTest, NetworkWatchRestartsOnlyOnASteadyChange) {
  constexpr int kPeriodMs = 1000;
  write_adapters({wifi_adapter("127.0.0.1")});
  start_harness({"--network-watch-ms", std::to_string(kPeriodMs)});
  ASSERT_TRUE(await_settled_status());
  ASSERT_EQ(statuses_.back(), listening_status("127.0.0.1", 27181));

  write_adapters({wifi_adapter("127.0.0.2")});
  ASSERT_TRUE(read_until(
      [](const std::string& line) { return line == listening_status("127.0.0.2", 27181); }));
  EXPECT_EQ(statuses_[statuses_.size() - 2], kStarting);
  EXPECT_EQ(negotiated_ports(27181, "127.0.0.2"),
            R"({"audio":27184,"control":27185,"video":27183})");
  EXPECT_FALSE(accepts("127.0.0.1", 27181)) << "the old address still listens";

  const auto settled = statuses_.size();
  const std::size_t before = adapter_reads();
  write_adapters({wifi_adapter("127.0.0.3")});
  ASSERT_TRUE(await_adapter_reads(before + 1));
  write_adapters({wifi_adapter("127.0.0.2")});
  ASSERT_EQ(adapter_reads(), before + 1) << "a second check came before the flip back";
  ASSERT_TRUE(await_adapter_reads(before + 4));
  EXPECT_FALSE(read_until([&](const std::string&) { return statuses_.size() > settled; },
                          std::chrono::milliseconds(kPeriodMs)));
  EXPECT_EQ(statuses_.size(), settled);
}

// One full turn of the receiver, a hundred times: restart (every task and socket of the start
// cancelled and made again), a phone's negotiation, its three channels and HELLO, then the
// hang-up that closes them. Descriptors and threads end where they began, give or take the
// back end's idle work.
TEST_F(ReceiverLifecycleTest, HundredCyclesLeaveDescriptorsAndThreadsAsBefore) {
  constexpr std::string_view kBackendStopped = "playback backend stopped after disconnect";
  write_adapters({wifi_adapter("127.0.0.1")});
  start_harness();
  ASSERT_TRUE(await_status(listening_status("127.0.0.1", 27181)));

  // The answer's result (or error) as compact JSON.
  auto result_of = [](const std::string& answer) {
    auto parsed = json::parse(answer);
    if (!parsed || !parsed->is_object()) {
      return answer;
    }
    return json::write_compact((*parsed)[(*parsed)["ok"] == true ? "result" : "error"]);
  };
  // Each hang-up stops the decode pipeline on the blocking pool; a turn ends once it has, so
  // every count is taken with no pipeline running.
  std::size_t hang_ups = 0;
  auto pipeline_stopped = [&] {
    for (int i = 0; i < 2000; ++i) {
      std::ifstream in(dir_ / "stderr.txt");
      const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::size_t stopped = 0;
      for (auto at = log.find(kBackendStopped); at != std::string::npos;
           at = log.find(kBackendStopped, at + 1)) {
        ++stopped;
      }
      if (stopped >= hang_ups) {
        return true;
      }
      call("get_receiver_status");
    }
    return false;
  };
  auto cycle = [&] {
    call("restart_discovery_service");
    auto status = json::parse(result_of(call("get_receiver_status")));
    ASSERT_TRUE(status && (*status)["phase"] == "listening") << lines_.back();
    const auto signaling = (*status)["signalingPort"].get<std::uint16_t>();
    const std::string answer =
        testing::post_inside(*netns_, "127.0.0.1", signaling, "/cast/request", "{}");
    auto reply = json::parse(answer.substr(std::min(answer.find("\r\n\r\n"), answer.size())));
    ASSERT_TRUE(reply && (*reply)["status"] == "accept")
        << "answer on port " << signaling << ": " << answer << "\nthe harness's last lines:\n"
        << harness_log_tail();
    const auto& ports = (*reply)["ports"];
    auto control =
        testing::connect_inside(*netns_, "127.0.0.1", ports["control"].get<std::uint16_t>());
    auto video = testing::connect_inside(*netns_, "127.0.0.1", ports["video"].get<std::uint16_t>());
    auto audio = testing::connect_inside(*netns_, "127.0.0.1", ports["audio"].get<std::uint16_t>());
    ASSERT_GE(control.get(), 0);
    ASSERT_TRUE(testing::read_control_frame(control.get(), std::chrono::seconds(10)));
    const std::string id = (*reply)["sessionId"];
    ASSERT_TRUE(testing::send_all(control.get(), testing::control_frame("HELLO|sessionId=" + id)));
    EXPECT_EQ(testing::read_control_frame(control.get(), std::chrono::seconds(10)),
              R"({"type":"status_request"})");

    EXPECT_EQ(result_of(call("stop_receiver")), "null");
    auto rest = testing::read_until_closed(control.get(), std::chrono::seconds(10));
    ASSERT_TRUE(rest) << "the hang-up left the control connection open";
    EXPECT_NE(rest->find(R"({"enabled":false,"type":"control_enable"})"), std::string::npos);
    EXPECT_TRUE(testing::read_until_closed(video.get(), std::chrono::seconds(10)))
        << "the hang-up left the video connection open";
    EXPECT_TRUE(testing::read_until_closed(audio.get(), std::chrono::seconds(10)))
        << "the hang-up left the audio connection open";
    ++hang_ups;
    ASSERT_TRUE(pipeline_stopped()) << "the hang-up did not stop the pipeline";
  };

  // The first turn brings up what stays (the blocking pool, the network watch).
  cycle();
  const int pid = harness_->pid();
  auto counts = [pid] {
    return std::pair{testing::count_proc_entries(pid, "fd"),
                     testing::count_proc_entries(pid, "task")};
  };
  // What each descriptor is, so a difference names itself.
  auto descriptor_targets = [pid] {
    std::multiset<std::string> targets;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      std::error_code error;
      const auto target = fs::read_symlink(entry.path(), error);
      targets.insert(error ? "?" : target.string());
    }
    return targets;
  };
  const auto before = counts();
  const auto targets_before = descriptor_targets();
  const std::size_t rss_before = testing::resident_kib(pid);
  for (int i = 0; i < 100 && !HasFatalFailure(); ++i) {
    cycle();
  }
  // Each look follows a round trip, so the cancelled tasks have had their turns.
  // The back end's own idle work may hold a few more or fewer at either count: the output
  // watch's passing sound-server reads, GLib's pooled streaming threads, and in some runs one
  // sound-server client with its own loop thread ("threaded-ml") that stays after the turns.
  // What a turn leaked would show a hundred times over.
  constexpr std::size_t kIdleSlack = 16;
  auto within = [&](const std::pair<std::size_t, std::size_t>& now) {
    return now.first <= before.first + kIdleSlack && now.second <= before.second + kIdleSlack;
  };
  auto after = counts();
  for (int i = 0; i < 2000 && !within(after); ++i) {
    call("get_receiver_status");
    after = counts();
  }
  std::string gained;
  std::string lost;
  {
    const auto targets_after = descriptor_targets();
    std::vector<std::string> difference;
    std::ranges::set_difference(targets_after, targets_before, std::back_inserter(difference));
    for (const auto& target : difference) {
      gained += " " + target;
    }
    difference.clear();
    std::ranges::set_difference(targets_before, targets_after, std::back_inserter(difference));
    for (const auto& target : difference) {
      lost += " " + target;
    }
  }
  EXPECT_LE(after.first, before.first + kIdleSlack)
      << "descriptors; gained:" << gained << "; lost:" << lost;
  EXPECT_LE(after.second, before.second + kIdleSlack) << "threads";
  const std::size_t rss_after = testing::resident_kib(pid);
  RecordProperty("rss_kib_before", static_cast<int>(rss_before));
  RecordProperty("rss_kib_after", static_cast<int>(rss_after));
  std::printf("receiver cycles: descriptors %zu -> %zu, threads %zu -> %zu, RSS %zu -> %zu KiB\n",
              before.first, after.first, before.second, after.second, rss_before, rss_after);
}

}  // namespace
}  // namespace velmora::receiver
