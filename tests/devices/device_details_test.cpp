// The device details against the fake adb: a whole Ethernet device, a device where every query
// fails, the rules' edge cases as fixtures, and the time limit on a query.
#include <algorithm>
#include <span>

#include <gtest/gtest.h>

#include "devices/device_details.h"
#include "fake_adb_fixture.h"
#include "records/json/value.h"

namespace velmora::devices {
namespace {

using namespace std::chrono_literals;
using testing::AdbRuntime;
using testing::FakeAdb;

struct Answer {
  const char* query;
  const char* out;
  int code = 0;
};

records::DeviceDetails collect(AdbRuntime& runtime,
                               std::chrono::milliseconds limit = kAdbQueryLimit) {
  return runtime.run(
      collect_device_details({FakeAdb::environment(), &runtime.pool()}, "10.77.0.2", 5555, limit));
}

json::Value as_json(const records::DeviceDetails& d) {
  return *json::parse(records::encode_device_details(d));
}

const Answer kEthernetDevice[] = {
    {"getprop ro.product.model", "SHIELD Android TV\n"},
    {"getprop ro.build.version.release", "11"},
    {"getprop ro.build.version.sdk", "30"},
    {"getprop ro.serialno", ""},
    {"getprop ro.product.cpu.abi", "arm64-v8a"},
    {"getprop ro.opengles.version", "196610"},
    {"dumpsys SurfaceFlinger", "Build configuration: x\n  GLES: NVIDIA Corporation, NVIDIA Tegra, "
                               "OpenGL ES 3.2\nRenderer: other\n"},
    {"uptime -p", "up 3 days, 4 hours"},
    {"wm size", "Physical size: 1920x1080\n"},
    {"wm density", "Physical density: 320"},
    {"df -h /data", "Filesystem Size Used Avail Use% Mounted on\n"
                    "/dev/block/dm-5 25G 10G 15G 40% /data\n"},
    {"cat /proc/meminfo", "MemTotal:        3906250 kB\nMemFree:         1000000 kB\n"
                          "MemAvailable:          0 kB\n"},
    {"cat /proc/cpuinfo", "processor\t: 0\nHardware\t: first\nprocessor\t: 1\nprocessor\t: 2\n"
                          "processor\t: 3\nHardware\t: NVIDIA Tegra X1\n"},
    {"ip route", "10.77.0.0/24 dev eth0 proto kernel\ndefault via 10.77.0.1 dev eth0\n"
                 "default via 10.77.0.9 dev wlan0\n"},
    {"ip addr show eth0", "2: eth0: <UP>\n    link/ether 00:04:4b:aa:bb:cc brd ff:ff\n"
                          "    inet 10.77.0.2/24 brd 10.77.0.255 scope global eth0\n"
                          "    inet6 fe80::1/64 scope link\n"},
    {"cat /sys/class/net/wlan0/address", "00:04:4b:11:22:33\n"},
    {"cat /sys/class/net/eth0/address", "00:04:4b:aa:bb:cc"},
    {"settings get global bluetooth_name", "SHIELD"},
    {"settings get global bluetooth_on", "1"},
    {"settings get secure bluetooth_address", "00:04:4B:DE:AD:01"},
};

void answer_all(const FakeAdb& fake, std::span<const Answer> answers) {
  for (const auto& a : answers) {
    fake.answer(a.query, a.out, a.code);
  }
}

TEST(DeviceDetails, EthernetDeviceTakesTwentyRuns) {
  AdbRuntime runtime;
  FakeAdb fake;
  answer_all(fake, kEthernetDevice);
  auto details = collect(runtime);
  EXPECT_EQ(records::encode_device_details(details),
            R"({"model":"SHIELD Android TV","android_version":"11","sdk_version":"30","serial":"",)"
            R"("resolution":"1920x1080","density":"320","ram_total":"3.7 GB","ram_used":"2.8 GB",)"
            R"("ram_free":"977 MB","storage_total":"25G","storage_used":"10G",)"
            R"("storage_free":"15G","cpu_hardware":"NVIDIA Tegra X1","cpu_cores":4,)"
            R"("cpu_arch":"arm64-v8a","gpu_renderer":"GLES: NVIDIA Corporation, NVIDIA Tegra, )"
            R"(OpenGL ES 3.2","opengl_version":"196610","uptime":"3 days, 4 hours",)"
            R"("network_type":"Ethernet","network_ip":"10.77.0.2",)"
            R"("mac_wlan0":"00:04:4b:11:22:33","mac_eth0":"00:04:4b:aa:bb:cc","wifi_ssid":"",)"
            R"("wifi_rssi":"","bluetooth_name":"SHIELD","bluetooth_mac":"00:04:4B:DE:AD:01",)"
            R"("bluetooth_enabled":true})");
  auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 20u);
  EXPECT_EQ(runs.front(), "-s 10.77.0.2:5555 shell getprop ro.product.model");
  EXPECT_EQ(runs[14], "-s 10.77.0.2:5555 shell ip addr show eth0");
  EXPECT_EQ(runs.back(), "-s 10.77.0.2:5555 shell settings get secure bluetooth_address");
}

TEST(DeviceDetails, EveryQueryFailingTakesTwentyEightRuns) {
  AdbRuntime runtime;
  FakeAdb fake;  // no fixtures: every query exits 1
  auto details = collect(runtime);
  records::DeviceDetails expected;
  expected.network_type = "Wi-Fi";
  EXPECT_EQ(records::encode_device_details(details), records::encode_device_details(expected));
  auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 28u);
  EXPECT_EQ(runs[7], "-s 10.77.0.2:5555 shell uptime -p");
  EXPECT_EQ(runs[8], "-s 10.77.0.2:5555 shell cut -d. -f1 /proc/uptime");
  EXPECT_EQ(runs[17], "-s 10.77.0.2:5555 shell ip addr show wlan0");
  EXPECT_EQ(runs[19], "-s 10.77.0.2:5555 shell ip addr show wlan0");
  EXPECT_EQ(runs.back(), "-s 10.77.0.2:5555 shell dumpsys bluetooth_manager");
}

struct EdgeCase {
  const char* name;
  std::vector<Answer> answers;
  std::vector<std::pair<const char*, json::Value>> expected;
  std::vector<const char*> not_run = {};
};

TEST(DeviceDetails, EdgeCases) {
  const EdgeCase cases[] = {
      {"wm answers with an override line",
       {{"wm size", "Physical size: 1080x1920\nOverride size: 720x1280"},
        {"wm density", "Physical density: 320\nOverride density: 240"}},
       {{"resolution", "1080x1920\nOverride size"}, {"density", "320\nOverride density"}}},
      {"wm without a label is kept", {{"wm size", "1080x1920"}}, {{"resolution", "1080x1920"}}},
      {"uptime from /proc/uptime does not fold days",
       {{"uptime -p", "", 1}, {"cut -d. -f1 /proc/uptime", "93784"}},
       {{"uptime", "26h 3m"}}},
      {"an uptime that is no number is skipped",
       {{"uptime -p", "", 1}, {"cut -d. -f1 /proc/uptime", "93784 12"}},
       {{"uptime", ""}}},
      {"memory summary with kB",
       {{"dumpsys meminfo", "Applications Memory Usage\nTotal RAM: 1,891,480 kB (status normal)\n"
                            "Total RAM: 9 kB\n"}},
       {{"ram_total", "1.8 GB"}, {"ram_used", ""}, {"ram_free", ""}}},
      {"memory summary with a K suffix stays text",
       {{"dumpsys meminfo", "Total RAM: 3,784,292K (status normal)\n"}},
       {{"ram_total", "3,784,292K"}}},
      {"memory summary with used and free",
       {{"dumpsys meminfo", "Total RAM: 2,097,152K (2,097,152 used, 1,048,576 free)\n"}},
       {{"ram_total", "2,097,152K"}, {"ram_used", "2.0 GB"}, {"ram_free", "1024 MB"}}},
      {"meminfo without MemTotal falls back",
       {{"cat /proc/meminfo", "MemFree: 12 kB\n"}, {"dumpsys meminfo", "Total RAM: 2048 kB\n"}},
       {{"ram_total", "2 MB"}}},
      {"df with a wrapped mount point uses the second line",
       {{"df -h /data", "Filesystem Size Used Avail Use% Mounted on\n"
                        "/dev/block/dm-5 25G 10G 15G 40%\n/data\n"}},
       {{"storage_total", "25G"}, {"storage_used", "10G"}, {"storage_free", "15G"}},
       {"df /data"}},
      {"df in kilobytes",
       {{"df -h /data", "", 1},
        {"df /data", "Filesystem 1K-blocks Used Available Use% Mounted on\n"
                     "/dev/block/dm-5 26210304 10485760 15724544 40% /data\n"}},
       {{"storage_total", "25.0 GB"}, {"storage_used", "10.0 GB"}, {"storage_free", "15.0 GB"}}},
      {"df that finds nothing falls back",
       {{"df -h /data", "only one line"},
        {"df /data", "Filesystem 1K-blocks Used Available\n/dev/x 2048 abc +1048577\n"}},
       {{"storage_total", "2 MB"}, {"storage_used", "abc"}, {"storage_free", "1.0 GB"}}},
      {"a default route through another device keeps Wi-Fi and wlan0",
       {{"ip route", "default via 10.0.0.1 dev ppp0\ndefault via 10.0.0.1 dev eth0\n"},
        {"ip addr show wlan0", "inet 192.168.1.20/24 scope global\ninet 192.168.1.21 x\n"},
        {"cmd wifi status", "Wifi is connected to \"HomeNet\"\nWifi is connected to \" Lab \"\n"}},
       {{"network_type", "Wi-Fi"},
        {"network_ip", "192.168.1.21"},
        {"wifi_ssid", " Lab "},
        {"wifi_rssi", ""}},
       {"dumpsys wifi"}},
      {"Ethernet skips the Wi-Fi steps",
       {{"ip route", "default via 10.0.0.1 dev eth0\n"}},
       {{"network_type", "Ethernet"}, {"wifi_ssid", ""}},
       {"cmd wifi status", "dumpsys wifi"}},
      {"the Wi-Fi dump skips unknown and 0x names and finds the signal",
       {{"cmd wifi status", "Wifi is disabled"},
        {"dumpsys wifi", "mWifiInfo SSID: <unknown ssid>, BSSID: 02:00\n"
                         "  BSSID: 0x, x\n"
                         "mWifiInfo SSID: \"HomeNet\", BSSID: aa:bb, RSSI: -55, Link speed\n"
                         "SSID: Other\n"}},
       {{"wifi_ssid", "HomeNet"}, {"wifi_rssi", "-55 dBm"}}},
      {"link addresses fall back to ip addr",
       {{"cat /sys/class/net/wlan0/address", ""},
        {"ip addr show wlan0", "3: wlan0:\n    link/ether 00:11:22:33:44:55 brd ff\n"},
        {"ip addr show eth0", "    link/ether\n"}},
       {{"mac_wlan0", "00:11:22:33:44:55"}, {"mac_eth0", ""}}},
      {"a placeholder Bluetooth address goes to the manager dump",
       {{"settings get global bluetooth_name", "null"},
        {"settings get global bluetooth_on", "1"},
        {"settings get secure bluetooth_address", "02:00:00:00:00:00"},
        {"dumpsys bluetooth_manager", "  address: 02:00:00:00:00:00\n  name:\n"
                                      "  address: 00:1A:7D:DA:71:13\n  name: Living Room\n"}},
       {{"bluetooth_enabled", true},
        {"bluetooth_mac", "00:1A:7D:DA:71:13"},
        {"bluetooth_name", "Living Room"}}},
      {"the manager dump is read in lower case",
       {{"settings get global bluetooth_on", "0"},
        {"dumpsys bluetooth_manager", "Bluetooth Status\n  State: ON\n  name: TV\n"}},
       {{"bluetooth_enabled", true}, {"bluetooth_name", "TV"}}},
      {"processor counts every occurrence",
       {{"cat /proc/cpuinfo", "processor : 0\nmodel: processorprocessor\nHardware\n"}},
       {{"cpu_cores", 3}, {"cpu_hardware", ""}}},
  };
  AdbRuntime runtime;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAdb fake;
    answer_all(fake, c.answers);
    auto details = as_json(collect(runtime));
    for (const auto& [key, value] : c.expected) {
      EXPECT_EQ(details[key], value) << key;
    }
    auto runs = fake.runs();
    for (const char* query : c.not_run) {
      EXPECT_EQ(
          std::count(runs.begin(), runs.end(), std::string("-s 10.77.0.2:5555 shell ") + query), 0)
          << query;
    }
  }
}

TEST(DeviceDetails, QueryPastTheLimitIsStoppedAndCountsAsFailed) {
  AdbRuntime runtime;
  FakeAdb fake;
  answer_all(fake, kEthernetDevice);
  fake.hang("getprop ro.product.model");
  fake.hang("uptime -p");
  fake.answer("cut -d. -f1 /proc/uptime", "3600");
  auto details = collect(runtime, 300ms);
  EXPECT_EQ(details.model, "");
  EXPECT_EQ(details.android_version, "11");
  EXPECT_EQ(details.uptime, "1h 0m");
  EXPECT_EQ(fake.runs().size(), 21u);
}

TEST(DeviceDetails, Formatters) {
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {2048, "2 MB"}, {1048576, "1024 MB"}, {1048577, "1.0 GB"}, {3906250, "3.7 GB"}, {0, "0 MB"}};
  for (const auto& [kb, text] : sizes) {
    EXPECT_EQ(format_kb_size(kb), text) << kb;
  }
  EXPECT_EQ(format_kb_field("+2048"), "2 MB");
  EXPECT_EQ(format_kb_field("25G"), "25G");
  EXPECT_EQ(format_kb_field("99999999999999999999"), "99999999999999999999");
  EXPECT_EQ(format_total_ram_token("(2,048)"), "2 MB");
  EXPECT_EQ(format_total_ram_token("2,048K"), "2,048K");
  EXPECT_EQ(parse_meminfo_kb("MemTotal:  3906250 kB"), 3906250u);
  EXPECT_EQ(parse_meminfo_kb("MemTotal:"), std::nullopt);
  EXPECT_EQ(parse_meminfo_kb("MemTotal: -5 kB"), std::nullopt);
}

}  // namespace
}  // namespace velmora::devices
