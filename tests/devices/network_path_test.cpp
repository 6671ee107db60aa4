// Address texts, the adapter choice for a television, the fallback to the route address and
// the grades of the outgoing link.
#include <gtest/gtest.h>

#include "devices/network_path.h"
#include "fakes/captured_log.h"
#include "fakes/fake_network_query.h"

namespace velmora::devices {
namespace {

NetworkAdapterInfo entry(std::string type, std::string ip, std::string name = "") {
  NetworkAdapterInfo e;
  e.name = name.empty() ? type + "-" + ip : name;
  e.id = e.name;
  e.type = std::move(type);
  e.ip = std::move(ip);
  e.status = "connected";
  return e;
}

TEST(AddressText, ReadsThePartBeforeAColonAndKnowsUnusableRanges) {
  struct Case {
    const char* text;
    std::optional<bool> usable;  // absent: no address at all
  } cases[] = {
      {"192.168.1.50", true},     {"192.168.1.50:27181", true}, {" 192.168.1.50", std::nullopt},
      {"tv.local", std::nullopt}, {"", std::nullopt},           {"01.2.3.4", std::nullopt},
      {"0.0.0.0", false},         {"127.0.0.2", false},         {"169.254.1.1", false},
      {"198.18.0.5", false},      {"198.19.0.5", true},         {"100.64.0.1", true},
  };

  for (const auto& c : cases) {
    auto ip = read_address(c.text);
    EXPECT_EQ(ip.has_value(), c.usable.has_value()) << c.text;
    if (ip && c.usable) {
      EXPECT_EQ(is_usable_address(*ip), *c.usable) << c.text;
    }
  }
}

TEST(AdapterChoice, SubnetThenPrivateThenAnyUsable) {
  using List = std::vector<NetworkAdapterInfo>;

  struct Case {
    const char* what;
    List adapters;
    std::optional<std::string> target;
    const char* chosen;  // the chosen ip, nullptr for none
  };

  const List home = {entry("ethernet", "10.0.0.5"), entry("wifi", "192.168.1.20")};
  const Case cases[] = {
      {"the /24 match comes before the list order", home, "192.168.1.50", "192.168.1.20"},
      {"a port suffix is ignored", home, "192.168.1.50:5555", "192.168.1.20"},
      {"no target: the first private address", home, std::nullopt, "10.0.0.5"},
      {"a host name is no address", home, "tv.local", "10.0.0.5"},
      {"a target in the fake-IP range matches no unusable entry",
       {entry("virtual", "198.18.0.1"), entry("ethernet", "10.0.0.5")},
       "198.18.0.9",
       "10.0.0.5"},
      {"private before public, 172.32 is public",
       {entry("ethernet", "172.32.0.1"), entry("wifi", "172.31.0.1")},
       std::nullopt,
       "172.31.0.1"},
      {"any usable when none is private",
       {entry("virtual", "198.18.0.1"), entry("ethernet", "100.64.0.1")},
       "192.168.1.50",
       "100.64.0.1"},
      {"nothing usable",
       {entry("virtual", "198.18.0.1"), entry("ethernet", "169.254.1.2"), entry("wifi", "")},
       std::nullopt,
       nullptr},
  };
  for (const auto& c : cases) {
    auto chosen = find_adapter_for_ip(c.adapters, c.target);
    EXPECT_EQ(chosen ? chosen->ip : "none", c.chosen ? c.chosen : "none") << c.what;
  }
}

TEST(LocalAddressChoice, KindOrderThenTheRouteAddress) {
  const std::vector<NetworkAdapterInfo> mixed = {
      entry("virtual", "10.1.0.1"), entry("other", "10.4.0.1"), entry("wifi", "10.2.0.1"),
      entry("ethernet", "10.3.0.1"), entry("ethernet", "10.3.0.2")};
  // The choice sorts wired before Wi-Fi before the rest; the plain lookup keeps the list order.
  EXPECT_EQ(choose_local_ip("10.9.9.9", mixed, std::nullopt), "10.3.0.1");
  EXPECT_EQ(find_adapter_for_ip(mixed, std::nullopt)->ip, "10.1.0.1");
  EXPECT_EQ(sort_by_kind(mixed)[2].ip, "10.2.0.1");
  EXPECT_EQ(sort_by_kind(mixed)[4].ip, "10.4.0.1");

  velmora::testing::CapturedLog log;
  const std::vector<NetworkAdapterInfo> unusable = {entry("virtual", "198.18.0.1")};
  EXPECT_EQ(choose_local_ip("198.18.0.7", unusable, "192.168.1.50"), "198.18.0.7");
  EXPECT_EQ(choose_local_ip("10.0.0.2", {}, std::nullopt), "10.0.0.2");
  EXPECT_EQ(choose_local_ip("not an address", {}, std::nullopt), "not an address");
  EXPECT_EQ(log.records(),
            std::vector<std::string>{"warning|[Network] 回退本机地址 198.18.0.7 疑似 VPN/fake-IP "
                                     "虚拟网卡地址，电视端可能无法连接"});
}

TEST(LinkGrade, TiersAndSentences) {
  struct Case {
    const char* type;
    std::optional<std::string> band;
    bool known;
    std::uint8_t signal;
    const char* tier;
    const char* description;
  } cases[] = {
      {"ethernet", std::nullopt, true, 10, "strong", "当前出口为有线网络 N"},
      {"virtual", "5g", true, 99, "medium", "当前出口为虚拟网卡 N，按中档处理"},
      {"bridge", std::nullopt, false, 0, "medium", "当前出口为 N，按中档处理"},
      {"wifi", "2.4g", true, 70, "medium", "当前出口为 2.4G Wi-Fi N，信号约 70%，按保守中档处理"},
      {"wifi", "2.4g", true, 69, "weak", "当前出口为 2.4G Wi-Fi N，信号约 69%，按保守弱档处理"},
      {"wifi", "2.4g", false, 0, "medium",
       "当前出口为 2.4G Wi-Fi N，未获取到信号强度，按保守中档处理"},
      {"wifi", "5g", true, 80, "strong", "当前出口为 5G Wi-Fi N，信号约 80%"},
      {"wifi", "5g", true, 79, "medium", "当前出口为 5G Wi-Fi N，信号约 79%"},
      {"wifi", std::nullopt, true, 55, "medium", "当前出口为 Wi-Fi N，信号约 55%"},
      {"wifi", "5G", true, 54, "weak", "当前出口为 Wi-Fi N，信号约 54%"},
      {"wifi", "5g", false, 0, "medium", "当前出口为 5G Wi-Fi N，未获取到信号强度，按中档处理"},
  };

  for (const auto& c : cases) {
    auto grade = describe_network_exit(entry(c.type, "10.0.0.1", "N"), c.known, c.signal, c.band);
    EXPECT_EQ(grade.tier, c.tier) << c.description;
    EXPECT_EQ(grade.description, c.description);
  }
}

TEST(WifiSignal, AskedByNameThenById) {
  velmora::testing::FakeNetworkQuery query;
  auto wired = entry("ethernet", "10.0.0.1", "Wi-Fi");
  EXPECT_FALSE(wifi_info_for_adapter(query, wired).known);
  EXPECT_EQ(query.wlan_runs, 0);

  auto wifi = entry("wifi", "10.0.0.1", "wlan0");
  query.wlan = host_query::ProgramReport{0, "Name : wlan0\nSignal : 64%\n"};
  auto signal = wifi_info_for_adapter(query, wifi);
  EXPECT_TRUE(signal.known);
  EXPECT_EQ(signal.percent, 64);
  EXPECT_EQ(query.wlan_runs, 1);

  query.wlan_runs = 0;
  query.wlan = host_query::ProgramReport{0, "Name : wlan0\nSSID : x\n"};
  EXPECT_FALSE(wifi_info_for_adapter(query, wifi).known);
  EXPECT_EQ(query.wlan_runs, 2);
}

}  // namespace
}  // namespace velmora::devices
