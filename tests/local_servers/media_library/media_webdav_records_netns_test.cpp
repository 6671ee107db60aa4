// The WebDAV records of the inbox and the media library side by side, as the network sees them:
// "pc" (10.77.0.1) and "peer" (10.77.0.2) each run a harness on a system bus and avahi-daemon of
// their own, and avahi-browse in "peer" reads what both publish.
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "fakes/temp_folder.h"
#include "local_servers/transfer/harness_calls.h"
#include "support/await_state.h"
#include "support/mdns_daemons.h"
#include "support/netns.h"

namespace velmora::media_library {
namespace {

using namespace std::chrono_literals;
using harness::testing::HarnessProcess;
using transfer::testing::HarnessCalls;
using velmora::testing::MdnsDaemons;
using velmora::testing::Netns;
using velmora::testing::program;

constexpr int kLibraryPort = 18296;

// avahi-browse -p writes some bytes of a name as a backslash and three decimal digits (a blank
// as "\032").
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool escaped = text[at] == '\\' && at + 3 < text.size() &&
                         std::isdigit(static_cast<unsigned char>(text[at + 1])) != 0;
    if (escaped) {
      out += static_cast<char>(std::stoi(text.substr(at + 1, 3)));
      at += 3;
    } else {
      out += text[at];
    }
  }
  return out;
}

std::string record(const std::string& instance,
                   const std::string& host,
                   const std::string& address,
                   const std::string& port) {
  return instance + ";" + host + ";" + address + ";" + port;
}

const std::string kLibrary = std::to_string(kLibraryPort);

// One computer: its namespace, daemons and harness.
struct Computer {
  explicit Computer(Netns made) : netns(std::move(made)) {}

  Netns netns;
  std::optional<MdnsDaemons> daemons;
  velmora::testing::TempFolder data;
  std::optional<HarnessProcess> process;
  std::optional<HarnessCalls> calls;

  json::Value start_library() {
    return calls->call("start_media_server", {{"path", data.path().string()},
                                              {"port", kLibraryPort},
                                              {"username", nullptr},
                                              {"password", nullptr}});
  }
};

class MediaWebdavRecords : public ::testing::Test {
protected:
  void SetUp() override {
    auto pc = Netns::create(velmora::testing::unique_netns_name("mwpc"));
    if (!pc && pc.error().not_permitted) {
      GTEST_SKIP() << pc.error().text;
    }
    ASSERT_TRUE(pc) << pc.error().text;
    pc_.emplace(std::move(*pc));
    auto peer = Netns::create(velmora::testing::unique_netns_name("mwpe"));
    ASSERT_TRUE(peer) << peer.error().text;
    peer_.emplace(std::move(*peer));
    ASSERT_TRUE(velmora::testing::add_veth_pair({&pc_->netns, "lan0", "10.77.0.1/24"},
                                                {&peer_->netns, "lan0", "10.77.0.2/24"}));
    start(*pc_, "pcdaemon", "10.77.0.2", "pc-one");
    start(*peer_, "peerdaemon", "10.77.0.1", "pc-two");
  }

  // The default route gives the harness the address its records carry; the host name (a UTS
  // namespace) names its inbox.
  static void start(Computer& computer,
                    const std::string& daemon,
                    const std::string& gateway,
                    const std::string& host) {
    const std::string& ns = computer.netns.name();
    ASSERT_TRUE(velmora::testing::run_ip({"-n", ns, "link", "set", "lo", "up"}));
    ASSERT_TRUE(velmora::testing::run_ip({"-n", ns, "route", "add", "default", "via", gateway}));
    computer.daemons.emplace(computer.netns, "lan0", daemon);
    ASSERT_FALSE(computer.daemons->failure()) << *computer.daemons->failure();
    computer.process.emplace(
        std::vector<std::string>{"--stdio", "--data-dir", computer.data.path().string()},
        (computer.data.path() / "stderr.txt").string(),
        std::vector<std::string>{"ip", "netns", "exec", ns, "env",
                                 "DBUS_SYSTEM_BUS_ADDRESS=" + computer.daemons->bus_address(),
                                 "unshare", "-u", "sh", "-c", "hostname \"$0\" && exec \"$@\"",
                                 host});
    ASSERT_TRUE(computer.process->started());
    computer.calls.emplace(*computer.process);
  }

  // "instance;host;address;port" of each resolved WebDAV record, as the peer's avahi sees them.
  std::set<std::string> browse() const {
    auto found = base::run(
        peer_->netns.inside(program({"avahi-browse", "-rptk", "_webdav._tcp"},
                                    {{"DBUS_SYSTEM_BUS_ADDRESS", peer_->daemons->bus_address()}},
                                    base::Stdio::capture)),
        30s);
    std::set<std::string> records;
    if (!found) {
      ADD_FAILURE() << found.error();
      return records;
    }
    std::istringstream in(found->out);
    for (std::string line; std::getline(in, line);) {
      // =;lan0;IPv4;instance;type;domain;host;address;port;txt
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string field; std::getline(split, field, ';');) {
        fields.push_back(field);
      }
      if (fields.size() >= 9 && fields[0] == "=" && fields[2] == "IPv4") {
        records.insert(record(unescape(fields[3]), fields[6], fields[7], fields[8]));
      }
    }
    return records;
  }

  // Browses until the records are `wanted` (announcements and goodbyes take a moment); what was
  // seen last.
  std::set<std::string> await_records(const std::set<std::string>& wanted) const {
    std::set<std::string> seen;
    velmora::testing::await_state([&] { return (seen = browse()) == wanted; },
                                  velmora::testing::kStateLimit, 200ms);
    return seen;
  }

  static std::string inbox_port(Computer& computer) {
    auto info = computer.calls->ok("ensure_transfer_server_started");
    return info.is_object() ? std::to_string(info["port"].get<int>()) : "";
  }

  // The status code of a PROPFIND from the peer with this Host header.
  int propfind_as(const std::string& host) const {
    auto ran = base::run(
        peer_->netns.inside(program({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-X",
                                     "PROPFIND", "-H", "Depth: 0", "-H", "Host: " + host,
                                     "http://10.77.0.1:" + std::to_string(kLibraryPort) + "/"},
                                    {}, base::Stdio::capture)),
        30s);
    EXPECT_TRUE(ran) << ran.error();
    return ran ? std::atoi(ran->out.c_str()) : 0;
  }

  std::optional<Computer> pc_;
  std::optional<Computer> peer_;
};

TEST_F(MediaWebdavRecords, InboxAndLibraryOfOneComputerArePublishedTogetherAndApart) {
  const std::string port = inbox_port(*pc_);
  const std::string inbox = record("VelmoraCast_FileTransfer_pc-one",
                                   "VelmoraCast_FileTransfer_pc-one.local", "10.77.0.1", port);
  const std::string library =
      record("VelmoraCast_Media", "VelmoraCast_Media.local", "10.77.0.1", kLibrary);
  auto started = pc_->start_library();
  ASSERT_EQ(started["ok"], true) << json::write_compact(started);
  EXPECT_EQ(await_records({inbox, library}), (std::set<std::string>{inbox, library}));

  EXPECT_EQ(pc_->calls->ok("stop_media_server"), json::Value());
  EXPECT_EQ(await_records({inbox}), std::set<std::string>{inbox});
  started = pc_->start_library();
  ASSERT_EQ(started["ok"], true) << json::write_compact(started);
  EXPECT_EQ(await_records({inbox, library}), (std::set<std::string>{inbox, library}));
  EXPECT_EQ(pc_->calls->ok("stop_transfer_server"), json::Value());
  EXPECT_EQ(await_records({library}), std::set<std::string>{library});
}

// The library's fixed names belong to whichever computer took them first; a second one on the
// network publishes under the next free names and is reached under that host name too.
TEST_F(MediaWebdavRecords, ASecondComputersLibraryTakesTheNextFreeNames) {
  const std::string first =
      record("VelmoraCast_Media", "VelmoraCast_Media.local", "10.77.0.2", kLibrary);
  auto started = peer_->start_library();
  ASSERT_EQ(started["ok"], true) << json::write_compact(started);
  ASSERT_EQ(await_records({first}), std::set<std::string>{first});

  const std::string port = inbox_port(*pc_);
  const std::string inbox = record("VelmoraCast_FileTransfer_pc-one",
                                   "VelmoraCast_FileTransfer_pc-one.local", "10.77.0.1", port);
  const std::string second =
      record("VelmoraCast_Media #2", "VelmoraCast_Media-2.local", "10.77.0.1", kLibrary);
  started = pc_->start_library();
  ASSERT_EQ(started["ok"], true) << json::write_compact(started);
  EXPECT_EQ(await_records({first, inbox, second}), (std::set<std::string>{first, inbox, second}));
  EXPECT_EQ(propfind_as("VelmoraCast_Media-2.local:" + kLibrary), 207);
  EXPECT_EQ(propfind_as("VelmoraCast_Media.local:" + kLibrary), 207);
  EXPECT_EQ(propfind_as("elsewhere.example:" + kLibrary), 421);

  EXPECT_EQ(pc_->calls->ok("stop_media_server"), json::Value());
  EXPECT_EQ(await_records({first, inbox}), (std::set<std::string>{first, inbox}));
  // Once the first computer's library is gone, the fixed names are free again.
  EXPECT_EQ(peer_->calls->ok("stop_media_server"), json::Value());
  EXPECT_EQ(await_records({inbox}), std::set<std::string>{inbox});
  started = pc_->start_library();
  ASSERT_EQ(started["ok"], true) << json::write_compact(started);
  const std::string again =
      record("VelmoraCast_Media", "VelmoraCast_Media.local", "10.77.0.1", kLibrary);
  EXPECT_EQ(await_records({inbox, again}), (std::set<std::string>{inbox, again}));
}

}  // namespace
}  // namespace velmora::media_library
