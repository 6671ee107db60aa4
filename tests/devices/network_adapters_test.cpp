// The adapter listing over a made-up adapter table and canned reports: the netsh parser, the
// block choice, the kinds, the up filter and its absence, the MAC address and the host name.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "devices/network_adapters.h"
#include "fakes/captured_log.h"
#include "fakes/fake_network_query.h"
#include "records/json/record.h"

namespace velmora::devices {
namespace {

using velmora::testing::FakeNetworkQuery;

std::string opt(const std::optional<std::string>& v) {
  return v ? *v : "-";
}

// "name|band|ssid|signal", absent values as "-".
std::string block_text(const WlanInterfaceInfo& b) {
  return b.name + "|" + opt(b.band) + "|" + opt(b.ssid) + "|" +
         (b.signal ? std::to_string(*b.signal) : "-");
}

std::vector<std::string> blocks_text(std::string_view report) {
  std::vector<std::string> out;
  for (const auto& b : parse_wlan_report(report)) {
    out.push_back(block_text(b));
  }
  return out;
}

TEST(WlanReport, KeysBandsAndSignals) {
  struct Case {
    const char* what;
    std::string report;
    std::vector<std::string> blocks;
  };

  const Case cases[] = {
      {"English block, CRLF, a radio line then a channel line",
       "\r\nThere is 1 interface on the system: \r\n\r\n    Name                   : Wi-Fi\r\n"
       "    Physical address       : 3c:52:82:0a:1b:ff\r\n    SSID                   : home:5\r\n"
       "    BSSID                  : aa:bb:cc:dd:ee:ff\r\n    Radio type             : 802.11ax\r\n"
       "    Channel                : 6\r\n    Signal                 : 100%\r\n\r\n",
       {"Wi-Fi|2.4g|home:5|100"}},
      {"the radio line alone", "Name : a\nRadio type : 802.11ax\n", {"a|5g|-|-"}},
      {"a later channel outside both bands",
       "Name : a\nRadio type : 802.11ac\nChannel : 20\n",
       {"a|-|-|-"}},
      {"a channel then an 802.11n radio keeps the channel's band",
       "Name : a\nChannel : 149\nRadio type : 802.11n\n",
       {"a|5g|-|-"}},
      {"Chinese keys",
       "名称 : WLAN\nSSID : 家里的网\n信号 : 87%\n频道 : 11\n无线电类型 : 802.11ac\n",
       {"WLAN|5g|家里的网|87"}},
      {"band texts",
       "Name : a\n频段 : 2,4 GHz\n\nName : b\nBand : 5 GHz\n\nName : c\nBand : 6 GHz\n",
       {"a|2.4g|-|-", "b|5g|-|-", "c|-|-|-"}},
      {"Latin keys in any case", "NAME : a\nsignal : 42%\nCHANNEL : 1\n", {"a|2.4g|-|42"}},
      {"signals: none without digits or above 255, 255 and 0 kept",
       "Name : a\nSignal : n/a\n\nName : b\nSignal : 256%\n\nName : c\nSignal : 255\n\n"
       "Name : d\nSignal : 0%\n\nName : e\nSignal : 99999999999999999999%\n",
       {"a|-|-|-", "b|-|-|-", "c|-|-|255", "d|-|-|0", "e|-|-|-"}},
      {"a second name line starts a block without an empty line",
       "Name : a\nSSID : x\nName : b\nSSID : y\n",
       {"a|-|x|-", "b|-|y|-"}},
      {"fields before the first name stay in its block; a nameless block is dropped",
       "SSID : early\n\nName : a\n\n\nSSID : orphan\n",
       {"a|-|early|-"}},
      {"no interface", "There is no wireless interface on the system.\r\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blocks_text(c.report), c.blocks) << c.what;
  }
}

TEST(WlanReport, BlockChoice) {
  const auto blocks = parse_wlan_report("Name : Wi-Fi\n\nName : Wi-Fi 2\n\nName : wlp2s0\n");

  struct Case {
    const char* adapter;
    const char* chosen;  // nullptr: none
  } cases[] = {
      {"wi-fi", "Wi-Fi"},    // equal but for ASCII case
      {"Wi-Fi 2", "Wi-Fi"},  // the first block contained in the name wins
      {"Fi 2", "Wi-Fi 2"},   // the name contained in a block
      {"wlp2s0 (usb)", "wlp2s0"}, {"WLP2S0 (usb)", nullptr},  // substring tests keep case
      {"lan0", nullptr},
  };

  for (const auto& c : cases) {
    auto chosen = choose_wlan_block(blocks, c.adapter);
    EXPECT_EQ(chosen ? chosen->name : std::string("none"), c.chosen ? c.chosen : "none")
        << c.adapter;
  }
  // One block is everyone's.
  auto only = choose_wlan_block(parse_wlan_report("Name : wlp2s0\nSSID : x\n"), "WLAN");
  ASSERT_TRUE(only);
  EXPECT_EQ(only->ssid, "x");
}

TEST(AdapterNames, KindsAndSkippedAdapters) {
  struct Case {
    const char* name;
    bool wireless_medium;
    const char* kind;
  } cases[] = {
      {"lan0", false, "ethernet"},
      {"以太网", false, "ethernet"},
      {"wlan0", false, "wifi"},
      {"wlp3s0", false, "wifi"},
      {"无线网络连接", false, "wifi"},
      {"eth1", true, "wifi"},
      {"vethernet0", false, "virtual"},
      {"vEthernet (WSL)", false, "virtual"},
      {"vEthernet (Wi-Fi)", false, "wifi"},  // a Wi-Fi word comes before the virtual ones
      {"WireGuard Tunnel", false, "virtual"},
      {"Tailscale", false, "virtual"},
      {"tun0", false, "virtual"},
  };

  for (const auto& c : cases) {
    EXPECT_EQ(classify_adapter(c.name, c.wireless_medium), c.kind) << c.name;
  }
  for (const char* name : {"bluetooth0", "Bluetooth Network Connection", "BLUETOOTH", "蓝牙网络"}) {
    EXPECT_TRUE(is_skipped_adapter(name)) << name;
  }
  EXPECT_FALSE(is_skipped_adapter("lan0"));
}

TEST(AdapterStatusReport, UpAndWirelessSets) {
  auto status = parse_adapter_status(
      "Ethernet|802.3\r\n  Wi-Fi | Native 802.11 \r\nno bar\r\n|802.3\r\nWLAN 2|Wireless LAN\r\n"
      "x|y|z");
  EXPECT_EQ(status.up, (std::set<std::string>{"Ethernet", "Wi-Fi", "WLAN 2", "x"}));
  EXPECT_EQ(status.wireless, (std::set<std::string>{"Wi-Fi", "WLAN 2"}));
}

Adapter adapter(unsigned index,
                std::string name,
                std::vector<std::string> v4,
                std::array<std::uint8_t, 8> mac = {0x02, 0xab, 0, 0, 0, 1}) {
  Adapter a;
  a.index = index;
  a.name = std::move(name);
  a.hardware = mac;
  a.hardware_length = 6;
  for (const auto& text : v4) {
    in_addr raw{};
    EXPECT_EQ(::inet_pton(AF_INET, text.c_str(), &raw), 1);
    a.addresses.push_back({true, text, ntohl(raw.s_addr)});
  }
  return a;
}

InterfaceTable sample_table() {
  InterfaceTable table;
  table.adapters.push_back(adapter(1, "lo", {"127.0.0.1"}, {}));
  table.adapters.back().addresses.push_back({false, "::1", 0});
  table.adapters.push_back(adapter(2, "lan0", {"10.77.0.1", "169.254.3.4", "10.77.0.9"}));
  table.adapters.back().addresses.insert(table.adapters.back().addresses.begin(),
                                         {false, "fe80::1", 0});
  table.adapters.push_back(adapter(3, "wlan0", {"192.168.1.20"}));
  table.adapters.push_back(adapter(4, "vethernet0", {"172.20.0.1"}));
  table.adapters.push_back(adapter(5, "bluetooth0", {"10.9.0.1"}));
  table.adapters.push_back(adapter(6, "down0", {"10.8.0.1"}));
  table.adapters.push_back(
      adapter(7, "radio1", {"10.6.0.1"}, {0x3c, 0x52, 0x82, 0x0a, 0x1b, 0xff}));
  return table;
}

std::vector<std::string> summary(const std::vector<NetworkAdapterInfo>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) {
    out.push_back(e.name + " " + e.type + " " + e.ip + " " + opt(e.wifi_band) + " " +
                  opt(e.wifi_ssid));
  }
  return out;
}

constexpr const char* kStatus = "lo|802.3\nlan0|802.3\nwlan0|802.3\nvethernet0|802.3\n"
                                "bluetooth0|802.3\nradio1|Native 802.11\n";

TEST(AdapterList, UpFilterKindsAndWifiFacts) {
  FakeNetworkQuery query;
  query.wlan = host_query::ProgramReport{
      0, "    Name : wlan0\n    SSID : home\n    Radio type : 802.11ac\n    Channel : 36\n\n"};
  auto list = build_adapter_list(sample_table(), std::string(kStatus), query);
  EXPECT_EQ(summary(list),
            (std::vector<std::string>{
                "lan0 ethernet 10.77.0.1 - -", "lan0 ethernet 10.77.0.9 - -",
                "wlan0 wifi 192.168.1.20 5g home", "vethernet0 virtual 172.20.0.1 - -",
                "radio1 wifi 10.6.0.1 5g home",  // the only block is everyone's
            }));
  EXPECT_EQ(query.wlan_runs, 4);  // twice for each Wi-Fi entry
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(json::to_compact(list[4]),
            R"({"id":"radio1","name":"radio1","type":"wifi","ip":"10.6.0.1",)"
            R"("mac":"3C:52:82:0A:1B:FF","status":"connected","speed":null,)"
            R"("wifi_band":"5g","wifi_ssid":"home"})");
}

TEST(AdapterList, WithoutAStatusReportNothingIsFilteredAndKindsComeFromNames) {
  struct Case {
    const char* what;
    std::expected<std::string, std::string> status;
    std::size_t warnings;
  };

  const Case cases[] = {
      {"a report that cannot be made", std::unexpected(std::string("no kernel")), 2},
      {"an empty report", std::string(), 0},
  };
  for (const auto& c : cases) {
    velmora::testing::CapturedLog log;
    FakeNetworkQuery query;  // netsh finds no interface
    auto list = build_adapter_list(sample_table(), c.status, query);
    EXPECT_EQ(summary(list), (std::vector<std::string>{
                                 "lan0 ethernet 10.77.0.1 - -",
                                 "lan0 ethernet 10.77.0.9 - -",
                                 "wlan0 wifi 192.168.1.20 - -",
                                 "vethernet0 virtual 172.20.0.1 - -",
                                 "down0 ethernet 10.8.0.1 - -",
                                 "radio1 ethernet 10.6.0.1 - -",
                             }))
        << c.what;
    EXPECT_EQ(log.count_containing("[Network] 网卡状态探测"), c.warnings) << c.what;
    if (c.warnings > 0) {
      EXPECT_EQ(log.find("无法启动"),
                "warning|[Network] 网卡状态探测无法启动 Get-NetAdapter: no kernel");
      EXPECT_EQ(log.find("不可用"), "warning|[Network] 网卡状态探测不可用，跳过 Up 状态过滤");
    }
  }
}

TEST(AdapterList, BandDetectionIsLogged) {
  velmora::testing::CapturedLog log;
  FakeNetworkQuery query;
  EXPECT_EQ(detect_wifi_band(query, "wlan0"), std::nullopt);
  query.wlan = host_query::ProgramReport{0, "Name : wlan0\nChannel : 6\n"};
  EXPECT_EQ(detect_wifi_band(query, "wlan0"), "2.4g");
  // A report with a failing exit code has no blocks.
  query.wlan->exit_code = 1;
  EXPECT_EQ(detect_wifi_band(query, "wlan0"), std::nullopt);
  EXPECT_EQ(
      log.count_containing("info|[Network] Windows Wi-Fi band detect: adapter=wlan0 band=None"),
      2u);
  EXPECT_EQ(log.count_containing(
                "info|[Network] Windows Wi-Fi band detect: adapter=wlan0 band=Some(\"2.4g\")"),
            1u);
}

TEST(MacAddress, FirstNonZeroHardwareAddressInUpperCase) {
  InterfaceTable table;
  table.adapters.push_back(adapter(1, "lo", {}, {}));
  table.adapters.push_back(adapter(2, "wg0", {}, {}));
  table.adapters.back().hardware_length = 0;
  EXPECT_EQ(local_mac_address_of(table), std::unexpected(std::string("No MAC address found")));
  // Bytes past the sixth do not count.
  table.adapters.push_back(adapter(3, "ib0", {}, {0, 0, 0, 0, 0, 0, 0x12, 0x34}));
  EXPECT_EQ(local_mac_address_of(table), std::unexpected(std::string("No MAC address found")));
  table.adapters.push_back(adapter(4, "lan0", {}, {0x02, 0xfc, 0x0a, 0xb0, 0, 0x0f}));
  table.adapters.push_back(adapter(5, "lan1", {}, {0x02, 0xfc, 0, 0, 0, 0x10}));
  EXPECT_EQ(local_mac_address_of(table), "02:FC:0A:B0:00:0F");
  EXPECT_EQ(local_mac_address_of(std::unexpected(std::string("x"))),
            std::unexpected(std::string("Internal API error")));
}

TEST(HostName, ComputerNameThenSystemNameThenHostname) {
  struct Case {
    const char* computer_name;
    std::optional<std::string> system_name;
    const char* host_name;
    std::expected<std::string, std::string> chosen;
  };

  const auto none = std::unexpected(std::string("No host name found"));
  const Case cases[] = {
      {"  DESKTOP-AB12CD \t", "box", "h", "DESKTOP-AB12CD"},
      {" ", "box", "h", none},  // a blank COMPUTERNAME does not fall back
      {nullptr, "box", "h", "box"},
      {"\xff", "box", "h", "box"},  // not valid Unicode counts as not set
      {nullptr, std::nullopt, " h ", "h"},
      {nullptr, std::nullopt, "\xff", none},
      {nullptr, std::nullopt, nullptr, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_host_name(c.computer_name, c.system_name, c.host_name), c.chosen)
        << (c.computer_name ? c.computer_name : "(unset)");
  }
}

}  // namespace
}  // namespace velmora::devices
