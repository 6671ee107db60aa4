// iw's answers rewritten as netsh's blocks, and the Wi-Fi report's failures: no wireless
// interface, an iw that cannot start and one that never ends.
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fakes/temp_folder.h"
#include "platform/host_query/network_query.h"
#include "platform/host_query/wlan_iw.h"

namespace velmora::host_query {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kIwDev =
    "phy#1\n\tInterface wlp2s0\n\t\tifindex 3\n\t\twdev 0x100000001\n\t\taddr 3c:52:82:0a:1b:ff\n"
    "\t\tssid home\n\t\ttype managed\n\t\tchannel 36 (5180 MHz), width: 80 MHz, center1: 5210 MHz\n"
    "\t\ttxpower 20.00 dBm\nphy#0\n\tInterface wlan1\n\t\tifindex 4\n\t\ttype managed\n";

constexpr const char* kLink =
    "Connected to aa:bb:cc:dd:ee:ff (on wlp2s0)\n\tSSID: \\xe5\\xae\\xb6 net\\x20\n"
    "\tfreq: 2437\n\tRX: 1234 bytes (10 packets)\n\tsignal: -58 dBm\n"
    "\trx bitrate: 144.4 MBit/s MCS 15 short GI\n"
    "\ttx bitrate: 866.7 MBit/s HE-MCS 9 HE-NSS 2 HE-GI 0 HE-DCM 0\n";

TEST(IwReport, InterfacesLinksAndTheNetshLayout) {
  auto interfaces = parse_iw_dev(kIwDev);
  ASSERT_EQ(interfaces.size(), 2u);
  EXPECT_EQ(interfaces[0].name, "wlp2s0");
  EXPECT_EQ(interfaces[0].channel, 36);
  EXPECT_EQ(interfaces[1].name, "wlan1");
  EXPECT_EQ(interfaces[1].channel, std::nullopt);

  auto link = parse_iw_link(kLink);
  EXPECT_TRUE(link.connected);
  EXPECT_EQ(link.ssid, "家 net ");
  EXPECT_EQ(link.signal_dbm, -58);
  EXPECT_EQ(link.radio_type, "802.11ax");  // the newest standard of either bitrate
  EXPECT_FALSE(parse_iw_link("Not connected.\n").connected);

  // wlan1 has no channel in "iw dev": its link's frequency gives one.
  auto report = format_netsh_report(
      {{interfaces[0], link}, {interfaces[1], link}, {{"wlan9", std::nullopt}, {}}});
  EXPECT_EQ(report, "\r\nThere are 3 interfaces on the system: \r\n\r\n"
                    "    Name                   : wlp2s0\r\n"
                    "    State                  : connected\r\n"
                    "    SSID                   : 家 net \r\n"
                    "    Radio type             : 802.11ax\r\n"
                    "    Channel                : 36\r\n"
                    "    Signal                 : 84%\r\n\r\n"
                    "    Name                   : wlan1\r\n"
                    "    State                  : connected\r\n"
                    "    SSID                   : 家 net \r\n"
                    "    Radio type             : 802.11ax\r\n"
                    "    Channel                : 6\r\n"
                    "    Signal                 : 84%\r\n\r\n"
                    "    Name                   : wlan9\r\n"
                    "    State                  : disconnected\r\n\r\n");
}

TEST(IwReport, SignalPercentStaysWithinZeroAndHundred) {
  struct Case {
    int dbm;
    int percent;
  } cases[] = {{-100, 0}, {-120, 0}, {-75, 50}, {-50, 100}, {-30, 100}, {-51, 98}};

  for (const auto& c : cases) {
    EXPECT_EQ(signal_percent(c.dbm), c.percent) << c.dbm;
  }
}

// An iw stand-in: a shell script run in place of the program.
struct FakeIw {
  velmora::testing::TempFolder dir;

  explicit FakeIw(const std::string& script) {
    fs::permissions(dir.write("iw", "#!/bin/sh\n" + script), fs::perms::owner_all);
  }

  fs::path program() const { return dir.path() / "iw"; }

  NetworkQueryPtr query(std::chrono::milliseconds limit = 15s) const {
    LinuxHostQueryRoots roots;
    roots.iw = program();
    roots.time_limit = limit;
    return make_linux_network_query(roots);
  }
};

TEST(IwReport, NoWirelessInterfaceIsExitOne) {
  // As iw answers where the kernel has no nl80211, and where it lists no interface.
  for (const char* script : {"echo 'nl80211 not found.' >&2\nexit 1\n", "exit 0\n"}) {
    FakeIw iw(script);
    auto report = iw.query()->wlan_interfaces_report();
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->exit_code, 1) << script;
  }
}

TEST(IwReport, RunsEachInterfacesLinkByArgumentList) {
  FakeIw iw("if [ \"$1\" = dev ] && [ $# -eq 1 ]; then printf '\\tInterface wl 0\\n'; exit 0; fi\n"
            "[ \"$2\" = 'wl 0' ] && [ \"$3\" = link ] || exit 3\n"
            "printf 'Connected to x (on wl 0)\\n\\tSSID: cafe\\n\\tsignal: -40 dBm\\n'\n");
  auto report = iw.query()->wlan_interfaces_report();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->exit_code, 0);
  EXPECT_NE(report->out.find("    Name                   : wl 0\r\n"), std::string::npos);
  EXPECT_NE(report->out.find("    SSID                   : cafe\r\n"), std::string::npos);
  EXPECT_NE(report->out.find("    Signal                 : 100%\r\n"), std::string::npos);
}

TEST(IwReport, AnIwPastItsLimitIsKilledAndTheReportFails) {
  FakeIw iw("exec sleep 30\n");
  auto report = iw.query(300ms)->wlan_interfaces_report();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), iw.program().string() + " timed out");
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "the child is reaped";

  LinuxHostQueryRoots missing;
  missing.iw = iw.dir.path() / "absent";
  EXPECT_FALSE(make_linux_network_query(missing)->wlan_interfaces_report());
}

// In a UTS namespace of a short thread of its own, so the test's own host name stays.
std::vector<std::string> names_under(const std::vector<std::string>& host_names) {
  std::vector<std::string> out;
  std::thread([&] {
    if (::unshare(CLONE_NEWUTS) != 0) {
      return;
    }
    auto query = make_linux_network_query();
    for (const auto& name : host_names) {
      ::sethostname(name.data(), name.size());
      out.push_back(query->host_name().value_or("(none)") + " " + physical_dns_host_name(*query));
    }
  }).join();
  return out;
}

TEST(HostName, UpToTheFirstDotAndPcWithoutOne) {
  auto names = names_under({"desktop-ab12cd.lan", "DESKTOP-AB12CD", ".lan", ""});
  if (names.empty()) {
    GTEST_SKIP() << "no UTS namespace here";
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"desktop-ab12cd desktop-ab12cd",
                                      "DESKTOP-AB12CD DESKTOP-AB12CD", "(none) PC", "(none) PC"}));
}

}  // namespace
}  // namespace velmora::host_query
