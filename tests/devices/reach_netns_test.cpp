// The reachability commands and the LAN scan through the harness run inside a namespace "pc"
// (lan0 10.77.0.1/24, lan1 10.78.0.1/24), with the peers in "tv" (10.77.0.2-4, 10.78.0.2).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "devices/netns_harness.h"
#include "records/json/value.h"
#include "support/netns.h"

namespace velmora::devices {
namespace {

using namespace std::chrono_literals;
using velmora::testing::Fd;
using velmora::testing::NetHarness;
using velmora::testing::Netns;
using velmora::testing::NetnsFailure;
using velmora::testing::PcAndTv;
using velmora::testing::run_ip;

std::expected<PcAndTv, NetnsFailure> make_network() {
  auto made = velmora::testing::make_pc_and_tv();
  if (!made) {
    return std::unexpected(made.error());
  }
  PcAndTv net = std::move(*made);
  if (auto a = velmora::testing::add_veth_pair({&net.pc, "lan0", "10.77.0.1/24"},
                                               {&net.tv, "peer0", "10.77.0.2/24"});
      !a) {
    return std::unexpected(a.error());
  }
  if (auto b = velmora::testing::add_veth_pair({&net.pc, "lan1", "10.78.0.1/24"},
                                               {&net.tv, "peer1", "10.78.0.2/24"});
      !b) {
    return std::unexpected(b.error());
  }
  const std::string t = net.tv.name();
  for (const char* extra : {"10.77.0.3/24", "10.77.0.4/24"}) {
    if (auto added = run_ip({"-n", t, "addr", "add", extra, "dev", "peer0"}); !added) {
      return std::unexpected(added.error());
    }
  }
  if (auto route = run_ip(
          {"-n", net.pc.name(), "route", "add", "default", "via", "10.77.0.2", "dev", "lan0"});
      !route) {
    return std::unexpected(route.error());
  }
  return net;
}

#define MAKE_NETWORK(var)                                                                          \
  auto var = make_network();                                                                       \
  if (!var && var.error().not_permitted) {                                                         \
    GTEST_SKIP() << "network namespaces cannot be made here: " << var.error().text;                \
  }                                                                                                \
  ASSERT_TRUE(var) << var.error().text

// A TCP listener on address:port inside `netns`; connections wait in its backlog.
Fd listen_in(const Netns& netns, const char* address, std::uint16_t port) {
  Fd fd;
  EXPECT_TRUE(netns.run_inside([&] {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int on = 1;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(s.get(), 64) == 0) {
      fd = std::move(s);
    }
  }));
  EXPECT_GE(fd.get(), 0) << address << ":" << port;
  return fd;
}

json::Value probe_answer(const char* ip, bool ready, bool alive, json::Value open) {
  return {{"ip", ip},
          {"service_ready", ready},
          {"host_alive", alive},
          {"open_ports", std::move(open)},
          {"checked_ports", json::Value::array({27181, 5990})}};
}

TEST(ReachabilityInNamespace, ProbeTableAndBlankAddresses) {
  MAKE_NETWORK(net);
  Fd cast = listen_in(net->tv, "10.77.0.2", 27181);
  Fd files = listen_in(net->tv, "10.77.0.3", 5990);
  NetHarness harness(net->pc);
  ASSERT_TRUE(harness.started());

  struct Case {
    const char* address;
    json::Value answer;
  } cases[] = {
      {" 10.77.0.2 ", probe_answer("10.77.0.2", true, true, json::Value::array({27181}))},
      {"10.77.0.3", probe_answer("10.77.0.3", true, true, json::Value::array({5990}))},
      // Both ports refused, but the host answers the ping.
      {"10.77.0.4", probe_answer("10.77.0.4", false, true, json::Value::array())},
      // Nobody has the address: no connection, no ping reply.
      {"10.77.0.9", probe_answer("10.77.0.9", false, false, json::Value::array())},
  };

  for (const auto& c : cases) {
    auto answer = harness.call("probe_tv_service", {{"ip", c.address}});
    EXPECT_EQ(answer["result"], c.answer) << json::write_compact(answer);
  }
  for (const char* blank : {"", "   "}) {
    auto answer = harness.call("probe_tv_service", {{"ip", blank}});
    EXPECT_EQ(answer["error"], "IP 为空") << json::write_compact(answer);
  }

  struct Reach {
    const char* address;
    bool answer;
  } reach[] = {{" 10.77.0.4", true}, {"10.77.0.9", false}, {"  ", false}, {"-x", false}};

  for (const auto& r : reach) {
    auto answer = harness.call("check_host_reachable", {{"ip", r.address}});
    EXPECT_EQ(answer["result"], r.answer) << r.address << ": " << json::write_compact(answer);
  }
}

std::vector<std::string> listed_ips(const json::Value& answer) {
  std::vector<std::string> ips;
  if (!answer["result"].is_array()) {
    ADD_FAILURE() << json::write_compact(answer);
    return ips;
  }
  for (const auto& device : answer["result"]) {
    EXPECT_EQ(
        device,
        json::Value({{"ip", device["ip"]}, {"port", 5555}, {"name", nullptr}, {"model", nullptr}}));
    ips.push_back(device["ip"].get<std::string>());
  }
  std::sort(ips.begin(), ips.end());
  return ips;
}

const std::vector<std::string> kListeners = {"10.77.0.2", "10.77.0.3", "10.77.0.4", "10.78.0.2"};

TEST(LanScanInNamespace, EachListenerOnceOverTwoSubnets) {
  MAKE_NETWORK(net);
  Fd tv = listen_in(net->tv, "0.0.0.0", 5555);
  // The computer's own adb port would answer too: its addresses are never probed.
  Fd own = listen_in(net->pc, "0.0.0.0", 5555);
  NetHarness harness(net->pc);
  ASSERT_TRUE(harness.started());

  EXPECT_EQ(listed_ips(harness.call("scan_local_network")), kListeners);
  std::string printed = harness.printed();
  EXPECT_NE(printed.find("[Scanner] Scanning subnet: 10.77.0.0/24\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("[Scanner] Scanning subnet: 10.78.0.0/24\n"), std::string::npos);
  EXPECT_NE(printed.find("[Scanner] Found 4 devices\n"), std::string::npos);
}

// With few descriptors the probes take turns; none is lost to a socket that could not open.
TEST(LanScanInNamespace, FewDescriptorsStillFindEveryListener) {
  MAKE_NETWORK(net);
  Fd tv = listen_in(net->tv, "0.0.0.0", 5555);
  NetHarness harness(net->pc, std::nullopt, {"prlimit", "--nofile=160:160"});
  ASSERT_TRUE(harness.started());
  EXPECT_EQ(listed_ips(harness.call("scan_local_network")), kListeners);
  EXPECT_NE(harness.printed().find("[Scanner] Found 4 devices\n"), std::string::npos);
}

TEST(LanScanInNamespace, OnlyLoopbackIsNoNetwork) {
  auto pc = Netns::create(velmora::testing::unique_netns_name("velmora-pc-"));
  if (!pc && pc.error().not_permitted) {
    GTEST_SKIP() << pc.error().text;
  }
  ASSERT_TRUE(pc) << pc.error().text;
  ASSERT_TRUE(run_ip({"-n", pc->name(), "link", "set", "lo", "up"}));
  NetHarness harness(*pc);
  ASSERT_TRUE(harness.started());
  EXPECT_EQ(harness.call("scan_local_network")["error"], "No active IPv4 network interfaces found");
}

}  // namespace
}  // namespace velmora::devices
