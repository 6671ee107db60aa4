// Adapters, addresses and the host name against real interfaces in a namespace "pc" the test
// makes: veth links named for each kind (their peers in a namespace "tv"), one of them down,
// a default route into lan0. The commands run through the harness started inside "pc".
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include "devices/netns_harness.h"
#include "devices/network_adapters.h"
#include "fakes/fake_network_query.h"
#include "fakes/temp_folder.h"
#include "platform/host_query/network_query.h"
#include "records/json/value.h"
#include "support/netns.h"

namespace velmora::devices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::testing::NetHarness;
using velmora::testing::Netns;
using velmora::testing::NetnsFailure;
using velmora::testing::run_ip;

std::expected<void, NetnsFailure> run_steps(const std::vector<std::vector<std::string>>& steps) {
  for (const auto& step : steps) {
    if (auto done = run_ip(step); !done) {
      return done;
    }
  }
  return {};
}

// "pc" and its peer "tv": a veth link per adapter kind, its peer up in "tv".
struct PcNetwork {
  Netns pc;
  Netns tv;
};

struct Link {
  const char* name;
  const char* address;
  const char* mac;
  bool up;
  bool peer_up = true;  // a link that is up without its peer has no carrier: it does not run
};

constexpr Link kLinks[] = {
    {"lan0", "10.77.0.1/24", "0a:77:00:00:00:01", true},
    {"wlan0", "192.168.50.10/24", "0a:77:00:00:00:02", true},
    {"vethernet0", "198.18.0.1/16", "0a:77:00:00:00:03", true},
    {"bluetooth0", "10.9.0.1/24", "0a:77:00:00:00:04", true},
    {"lan1", "10.78.0.1/24", "0a:77:00:00:00:05", false},
    {"lan2", "10.79.0.1/24", "0a:77:00:00:00:06", true, false},
};

std::expected<PcNetwork, NetnsFailure> make_pc_network(bool with_links) {
  auto pc = Netns::create(velmora::testing::unique_netns_name("velmora-pc-"));
  if (!pc) {
    return std::unexpected(pc.error());
  }
  auto tv = Netns::create(velmora::testing::unique_netns_name("velmora-tv-"));
  if (!tv) {
    return std::unexpected(tv.error());
  }
  PcNetwork net{std::move(*pc), std::move(*tv)};
  const std::string p = net.pc.name();
  const std::string t = net.tv.name();
  std::vector<std::vector<std::string>> steps{{"-n", p, "link", "set", "lo", "up"}};
  int peer = 0;
  for (const auto& link : with_links ? std::span<const Link>(kLinks) : std::span<const Link>()) {
    const std::string peer_name = "peer" + std::to_string(peer++);
    steps.push_back({"-n", p, "link", "add", link.name, "address", link.mac, "type", "veth", "peer",
                     "name", peer_name, "netns", t});
    steps.push_back({"-n", p, "addr", "add", link.address, "dev", link.name});
    if (link.peer_up) {
      steps.push_back({"-n", t, "link", "set", peer_name, "up"});
    }
    if (link.up) {
      steps.push_back({"-n", p, "link", "set", link.name, "up"});
    }
  }
  if (with_links) {
    steps.push_back({"-n", t, "addr", "add", "10.77.0.2/24", "dev", "peer0"});
  }
  if (auto done = run_steps(steps); !done) {
    return std::unexpected(done.error());
  }
  if (with_links) {
    for (const auto& link : kLinks) {
      if (!link.up || !link.peer_up) {
        continue;
      }
      if (auto running = velmora::testing::await_link_running(net.pc, link.name); !running) {
        return std::unexpected(NetnsFailure{running.error()});
      }
    }
    if (auto route =
            run_ip({"-n", p, "route", "add", "default", "via", "10.77.0.2", "dev", "lan0"});
        !route) {
      return std::unexpected(route.error());
    }
  }
  return net;
}

#define MAKE_PC_NETWORK(var, with_links)                                                           \
  auto var = make_pc_network(with_links);                                                          \
  if (!var && var.error().not_permitted) {                                                         \
    GTEST_SKIP() << "network namespaces cannot be made here: " << var.error().text;                \
  }                                                                                                \
  ASSERT_TRUE(var) << var.error().text

json::Value adapter_json(const std::string& name,
                         const std::string& type,
                         const std::string& ip,
                         const std::string& mac) {
  return {{"id", name},       {"name", name},         {"type", type},
          {"ip", ip},         {"mac", mac},           {"status", "connected"},
          {"speed", nullptr}, {"wifi_band", nullptr}, {"wifi_ssid", nullptr}};
}

TEST(AdaptersInNamespace, CommandsSeeKindsMacsAndTheUpFilter) {
  MAKE_PC_NETWORK(net, true);
  NetHarness harness(net->pc);
  ASSERT_TRUE(harness.started());
  // bluetooth0 is never listed; lan1 (down) and lan2 (up, no carrier) are filtered; the MACs
  // are the links', in upper case.
  auto adapters = harness.call("get_network_adapters");
  EXPECT_EQ(adapters["result"],
            json::Value::array(
                {adapter_json("lan0", "ethernet", "10.77.0.1", "0A:77:00:00:00:01"),
                 adapter_json("wlan0", "wifi", "192.168.50.10", "0A:77:00:00:00:02"),
                 adapter_json("vethernet0", "virtual", "198.18.0.1", "0A:77:00:00:00:03")}))
      << json::write_compact(adapters);
  EXPECT_EQ(harness.text("get_local_mac_address"), "0A:77:00:00:00:01");  // lo's is zero
  EXPECT_EQ(harness.text("get_local_ip"), "10.77.0.1");
}

TEST(AdaptersInNamespace, LocalAddressForATarget) {
  MAKE_PC_NETWORK(net, true);
  NetHarness harness(net->pc);
  ASSERT_TRUE(harness.started());

  struct Case {
    json::Value args;
    const char* answer;
  } cases[] = {
      // The route to the target, its port ignored.
      {{{"targetIp", "192.168.50.77:5555"}}, "192.168.50.10"},
      {{{"targetIp", "8.8.4.4"}}, "10.77.0.1"},
      // The route leaves by the fake-IP adapter: the wired adapter's address instead.
      {{{"targetIp", "198.18.5.5"}}, "10.77.0.1"},
      // No target, null, a host name or an empty text: a private adapter address, wired first.
      {json::Value::object(), "10.77.0.1"},
      {{{"targetIp", nullptr}}, "10.77.0.1"},
      {{{"targetIp", "tv.local"}}, "10.77.0.1"},
      {{{"targetIp", ""}}, "10.77.0.1"},
  };

  for (const auto& c : cases) {
    EXPECT_EQ(harness.text("get_local_ip_for_target", c.args), c.answer)
        << json::write_compact(c.args);
  }
  EXPECT_NE(harness.log_text().find("[Network] 路由探测得到的本机地址 198.18.0.1 不可用（疑似 "
                                    "VPN/虚拟网卡），回退到网卡枚举"),
            std::string::npos);
  auto wrong = harness.call("get_local_ip_for_target", {{"targetIp", 5}});
  EXPECT_EQ(wrong["ok"], false);
  EXPECT_EQ(wrong["error"].get<std::string>().rfind(
                "invalid args `targetIp` for command `get_local_ip_for_target`: ", 0),
            0u);
}

TEST(AdaptersInNamespace, OnlyLoopback) {
  MAKE_PC_NETWORK(net, false);
  NetHarness harness(net->pc);
  ASSERT_TRUE(harness.started());
  EXPECT_EQ(harness.text("get_local_mac_address"), "error: No MAC address found");
  EXPECT_EQ(harness.text("get_network_adapters"), "[]");
  // No route at all: the socket's own error, for the target too.
  EXPECT_EQ(harness.text("get_local_ip"), "error: Network is unreachable (os error 101)");
  EXPECT_EQ(harness.text("get_local_ip_for_target", {{"targetIp", "10.77.0.2"}}),
            "error: Network is unreachable (os error 101)");
}

// The listing inside "pc" in this process: the status report itself, the wireless medium from
// a fixture sysfs, and a report that cannot be made.
TEST(AdaptersInNamespace, StatusReportAndItsAbsence) {
  MAKE_PC_NETWORK(net, true);
  velmora::testing::TempFolder sys;
  fs::create_directories(sys.path() / "class/net/wlan0/wireless");
  fs::create_directories(sys.path() / "class/net/lan0/wireless");
  host_query::LinuxHostQueryRoots roots;
  roots.sys = sys.path();
  auto query = host_query::make_linux_network_query(roots);

  std::expected<std::string, std::string> report;
  std::vector<NetworkAdapterInfo> real;
  std::vector<NetworkAdapterInfo> unfiltered;
  ASSERT_TRUE(net->pc.run_inside([&] {
    report = query->adapter_status_report();
    real = list_network_adapters(*query).value_or(std::vector<NetworkAdapterInfo>{});
    velmora::testing::FakeNetworkQuery broken;
    broken.status = std::unexpected(std::string("no report"));
    unfiltered = list_network_adapters(broken).value_or(std::vector<NetworkAdapterInfo>{});
  }));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, "lo|802.3\r\nlan0|Native 802.11\r\nwlan0|Native 802.11\r\n"
                     "vethernet0|802.3\r\nbluetooth0|802.3\r\n");

  auto kinds = [](const std::vector<NetworkAdapterInfo>& list) {
    std::string out;
    for (const auto& e : list) {
      out += e.name + "=" + e.type + " ";
    }
    return out;
  };
  // lan0's medium makes it Wi-Fi whatever its name.
  EXPECT_EQ(kinds(real), "lan0=wifi wlan0=wifi vethernet0=virtual ");
  EXPECT_EQ(kinds(unfiltered),
            "lan0=ethernet wlan0=wifi vethernet0=virtual lan1=ethernet lan2=ethernet ");
}

// Sets or clears one variable of this process's environment; the old value comes back at the end.
class EnvGuard {
public:
  explicit EnvGuard(std::string name) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
      saved_ = old;
    }
  }

  ~EnvGuard() { set(saved_ ? saved_->c_str() : nullptr); }

  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void set(const char* value) const {
    if (value != nullptr) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

private:
  std::string name_;
  std::optional<std::string> saved_;
};

TEST(HostNameThroughTheHarness, SystemNameStandsInForComputerName) {
  MAKE_PC_NETWORK(net, false);

  struct Case {
    const char* computer_name;  // nullptr: unset
    const char* host_name;
    const char* answer;
  } cases[] = {
      {nullptr, "DESKTOP-AB12CD.lan", "DESKTOP-AB12CD"},
      {"  Studio PC ", "DESKTOP-AB12CD.lan", "Studio PC"},
      {"  ", "DESKTOP-AB12CD.lan", "error: No host name found"},
  };

  EnvGuard guard("COMPUTERNAME");
  for (const auto& c : cases) {
    // The child takes the environment at its start.
    guard.set(c.computer_name);
    NetHarness harness(net->pc, std::string(c.host_name));
    if (!harness.started()) {
      GTEST_SKIP() << "no UTS namespace here";
    }
    EXPECT_EQ(harness.text("get_local_host_name"), c.answer);
  }
}

// netif_list inside a namespace: its standard output and exit code.
std::pair<std::string, int> netif_list_in(const Netns& netns) {
  base::ProcessSpec launch;
  launch.argv = {VELMORA_NETIF_LIST_PATH};
  launch.stdout_mode = base::Stdio::capture;
  auto done = base::run(netns.inside(launch), 30s);
  if (!done) {
    return {"cannot run: " + done.error(), -1};
  }
  return {done->out, done->status.shell_code()};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

// IPv6 on or off for `link` of the namespace; false when this kernel has no IPv6.
bool set_ipv6(const Netns& netns, const std::string& link, bool on) {
  bool written = false;
  (void)netns.run_inside([&] {
    std::ofstream out("/proc/sys/net/ipv6/conf/" + link + "/disable_ipv6");
    out << (on ? "0" : "1");
    written = static_cast<bool>(out.flush());
  });
  return written;
}

TEST(NetifList, PrintsEveryAddressGroupedByAdapter) {
  auto bare = Netns::create(velmora::testing::unique_netns_name("velmora-pc-"));
  if (!bare && bare.error().not_permitted) {
    GTEST_SKIP() << bare.error().text;
  }
  ASSERT_TRUE(bare) << bare.error().text;
  // A new namespace: lo is down and holds no address.
  EXPECT_EQ(netif_list_in(*bare), std::make_pair(std::string(), 0));

  ASSERT_TRUE(run_ip({"-n", bare->name(), "link", "set", "lo", "up"}));
  const bool ipv6 = set_ipv6(*bare, "lo", true);
  auto [out, code] = netif_list_in(*bare);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, ipv6 ? "lo: 127.0.0.1\nlo: ::1\n" : "lo: 127.0.0.1\n");
  if (ipv6) {
    ASSERT_TRUE(set_ipv6(*bare, "lo", false));
    EXPECT_EQ(netif_list_in(*bare).first, "lo: 127.0.0.1\n");
    ASSERT_TRUE(set_ipv6(*bare, "lo", true));
  }

  // The veth's lines come after all of lo's, though the system lists IPv4 before IPv6.
  MAKE_PC_NETWORK(net, true);
  auto lines = lines_of(netif_list_in(net->pc).first);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "lo: 127.0.0.1");
  std::size_t first_lan0 = lines.size();
  std::size_t last_lo = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("lo: ")) {
      last_lo = i;
    } else if (lines[i].starts_with("lan0: ") && first_lan0 == lines.size()) {
      first_lan0 = i;
    }
  }
  EXPECT_LT(last_lo, first_lan0);
  ASSERT_LT(first_lan0, lines.size());
  EXPECT_EQ(lines[first_lan0], "lan0: 10.77.0.1");
  // The down link keeps its IPv4 address and is listed like the rest.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "lan1: 10.78.0.1"), lines.end());
}

}  // namespace
}  // namespace velmora::devices
