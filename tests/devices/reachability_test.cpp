// The ping child against fake ping programs, and the scan's targets from an adapter table.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "devices/lan_scan.h"
#include "devices/reachability.h"
#include "fakes/captured_log.h"
#include "fakes/temp_folder.h"

namespace velmora::devices {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class T>
T run_task(asio::awaitable<T> task) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return future.get();
}

// A ping that writes its arguments beside itself, one a line, then runs `body`.
class FakePing {
public:
  explicit FakePing(const std::string& body) {
    program_ = dir_.write("ping", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n" + body + "\n");
    fs::permissions(program_, fs::perms::owner_all);
  }

  PingSettings settings() const {
    PingSettings s;
    s.program = program_;
    s.limit = 1s;
    return s;
  }

  // Its arguments joined by " ", or nullopt when it never ran.
  std::optional<std::string> arguments() const {
    std::ifstream in(program_.string() + ".args");
    if (!in) {
      return std::nullopt;
    }
    std::string all;
    for (std::string line; std::getline(in, line);) {
      all += (all.empty() ? "" : " ") + line;
    }
    return all;
  }

private:
  velmora::testing::TempFolder dir_;
  fs::path program_;
};

TEST(PingHost, OnlyExitZeroCountsAndNothingLooksLikeAnOption) {
  struct Case {
    const char* what;
    const char* body;
    const char* address;
    bool answer;
    const char* arguments;  // nullptr: ping must not run
  } cases[] = {
      {"exit 0", "exit 0", "10.1.2.3", true, "-n -c 1 -W 1.200 -- 10.1.2.3"},
      {"a host name goes through unchanged", "exit 0", "tv.local", true,
       "-n -c 1 -W 1.200 -- tv.local"},
      {"no reply", "exit 1", "10.1.2.3", false, "-n -c 1 -W 1.200 -- 10.1.2.3"},
      {"killed by a signal", "kill -9 $$", "10.1.2.3", false, "-n -c 1 -W 1.200 -- 10.1.2.3"},
      {"past the time limit", "exec sleep 30", "10.1.2.3", false, "-n -c 1 -W 1.200 -- 10.1.2.3"},
      {"an option is no address", "exit 0", "-x", false, nullptr},
      {"nor is an empty text", "exit 0", "", false, nullptr},
  };

  asio::thread_pool pool(2);
  for (const auto& c : cases) {
    FakePing fake(c.body);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_task(ping_host(c.address, pool, fake.settings())), c.answer) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.what;
    auto args = fake.arguments();
    if (c.arguments == nullptr) {
      EXPECT_FALSE(args) << c.what << ": " << *args;
    } else {
      EXPECT_EQ(args.value_or("(did not run)"), c.arguments) << c.what;
    }
  }
}

TEST(PingHost, AMissingProgramIsLoggedAndAnswersFalse) {
  velmora::testing::CapturedLog log;
  asio::thread_pool pool(1);
  PingSettings settings;
  settings.program = "/nonexistent/ping";
  EXPECT_FALSE(run_task(ping_host("10.1.2.3", pool, settings)));
  auto line = log.find("[Backend] Failed to execute ping for 10.1.2.3: ");
  EXPECT_EQ(line.rfind("error|", 0), 0u) << line;
}

TEST(CheckHostReachable, TrimsAndNeverPingsABlankAddress) {
  struct Case {
    const char* address;
    bool answer;
    const char* arguments;
  } cases[] = {
      {"  10.1.2.3\t", true, "-n -c 1 -W 1.200 -- 10.1.2.3"},
      {"\xE3\x80\x80"
       "10.1.2.3\xC2\xA0",
       true, "-n -c 1 -W 1.200 -- 10.1.2.3"},
      {"   ", false, nullptr},
      {"", false, nullptr},
  };

  asio::thread_pool pool(1);
  for (const auto& c : cases) {
    velmora::testing::CapturedLog log;
    FakePing fake("exit 0");
    EXPECT_EQ(run_task(check_host_reachable(c.address, pool, fake.settings())), c.answer)
        << c.address;
    if (c.arguments == nullptr) {
      EXPECT_FALSE(fake.arguments());
      EXPECT_TRUE(log.records().empty());
    } else {
      EXPECT_EQ(fake.arguments().value_or("(did not run)"), c.arguments);
      EXPECT_EQ(log.count_containing("[Backend] Checking host reachability for 10.1.2.3"), 1u);
      EXPECT_EQ(log.count_containing("[Backend] Host 10.1.2.3 reachable: true"), 1u);
    }
  }
}

InterfaceAddress v4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return {true,
          std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." +
              std::to_string(d),
          (a << 24) | (b << 16) | (c << 8) | d};
}

TEST(ScanTargets, EachSubnetOnceWithoutOwnAddresses) {
  InterfaceTable table;
  table.adapters.push_back({1, "lo", {}, 0, {v4(127, 0, 0, 1), {false, "::1", 0}}});
  table.adapters.push_back({2, "eth0", {}, 6, {v4(192, 168, 1, 23), {false, "fe80::1", 0}}});
  table.adapters.push_back({3, "wlan0", {}, 6, {v4(192, 168, 1, 77), v4(169, 254, 10, 20)}});
  table.adapters.push_back({4, "tun0", {}, 0, {v4(10, 8, 0, 2)}});

  auto targets = scan_targets(table);
  EXPECT_EQ(targets.subnets, (std::vector<std::string>{"192.168.1", "169.254.10", "10.8.0"}));
  auto addresses = targets.addresses();
  EXPECT_EQ(addresses.size(), 254u * 3 - 4);
  for (const char* never : {"192.168.1.23", "192.168.1.77", "169.254.10.20", "10.8.0.2",
                            "192.168.1.0", "192.168.1.255", "127.0.0.2"}) {
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), never), 0) << never;
  }
  for (const char* once : {"192.168.1.1", "192.168.1.254", "169.254.10.1", "10.8.0.254"}) {
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), once), 1) << once;
  }
}

TEST(ScanTargets, OnlyLoopbackIsNoNetwork) {
  InterfaceTable table;
  table.adapters.push_back({1, "lo", {}, 0, {v4(127, 0, 0, 1), {false, "::1", 0}}});
  auto answer = run_task(scan_local_network(table, ScanSettings{}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "No active IPv4 network interfaces found");
}

}  // namespace
}  // namespace velmora::devices
