// AirPlay reception from end to end: the harness with the program's engine in a "pc" namespace
// with an avahi-daemon of its own, Debian's uxplay under the receiver library's AirPlay instance,
// and a sender's side in a "cp" namespace with its own daemon: what a sender finds and reads, and
// the child's life through the cast receiver's commands.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "fakes/temp_folder.h"
#include "records/json/value.h"
#include "support/await_state.h"
#include "support/mdns_daemons.h"
#include "support/netns.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::cast {
namespace {

namespace fs = std::filesystem;
using native_webrtc::testing::HookHarness;
using namespace std::chrono_literals;

constexpr const char* kPcAddress = "10.77.0.1";
constexpr const char* kDeviceName = "Velmora投屏_1(pc)";

// avahi-browse writes a byte outside plain ASCII and its separators as "\DDD" in decimal.
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() &&
        std::isdigit(static_cast<unsigned char>(text[i + 1])) != 0) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Announced {
  std::string name;
  std::string address;
  int port = 0;
  std::vector<std::string> txt;

  std::string txt_value(const std::string& key) const {
    for (const std::string& entry : txt) {
      if (entry.starts_with(key + "=")) {
        return entry.substr(key.size() + 1);
      }
    }
    return {};
  }
};

// The resolved lines ("=;if;proto;name;type;domain;host;address;port;txt") of one browse.
std::vector<Announced> parse_browse(const std::string& out) {
  std::vector<Announced> found;
  std::size_t begin = 0;
  while (begin < out.size()) {
    std::size_t end = out.find('\n', begin);
    end = end == std::string::npos ? out.size() : end;
    const std::string line = out.substr(begin, end - begin);
    begin = end + 1;
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (int n = 0; n < 9; ++n) {
      const std::size_t semi = line.find(';', at);
      fields.push_back(line.substr(at, semi - at));
      at = semi == std::string::npos ? line.size() : semi + 1;
    }
    if (fields[0] != "=") {
      continue;
    }
    Announced a{unescape(fields[3]), fields[7], std::atoi(fields[8].c_str()), {}};
    // TXT entries: "a=b" "c=d"
    for (std::size_t q = line.find('"', at); q != std::string::npos; q = line.find('"', q + 1)) {
      const std::size_t close = line.find('"', q + 1);
      if (close == std::string::npos) {
        break;
      }
      a.txt.push_back(line.substr(q + 1, close - q - 1));
      q = close;
    }
    found.push_back(std::move(a));
  }
  return found;
}

bool is_gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) {
    return true;
  }
  // Reparented and not yet reaped: it no longer runs.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

class AirPlayCast : public ::testing::Test {
protected:
  void SetUp() override {
    if (!base::run(velmora::testing::program({"uxplay", "-h"}, {}, base::Stdio::null), 10s)) {
      GTEST_SKIP() << "uxplay is not installed (scripts/install-deps.sh)";
    }
    auto pc = velmora::testing::Netns::create(velmora::testing::unique_netns_name("velmora-pc-"));
    if (!pc && pc.error().not_permitted) {
      GTEST_SKIP() << pc.error().text;
    }
    ASSERT_TRUE(pc) << pc.error().text;
    pc_.emplace(std::move(*pc));
    auto cp = velmora::testing::Netns::create(velmora::testing::unique_netns_name("velmora-cp-"));
    ASSERT_TRUE(cp) << cp.error().text;
    cp_.emplace(std::move(*cp));
    for (const auto* netns : {&*pc_, &*cp_}) {
      ASSERT_TRUE(velmora::testing::run_ip({"-n", netns->name(), "link", "set", "lo", "up"}));
    }
    auto joined = velmora::testing::add_veth_pair({&*pc_, "vpc0", std::string(kPcAddress) + "/24"},
                                                  {&*cp_, "vcp0", "10.77.0.2/24"});
    ASSERT_TRUE(joined) << joined.error().text;
    pc_mdns_.emplace(*pc_, "vpc0", "velmorapc");
    ASSERT_FALSE(pc_mdns_->failure()) << *pc_mdns_->failure();
    cp_mdns_.emplace(*cp_, "vcp0", "velmoracp");
    ASSERT_FALSE(cp_mdns_->failure()) << *cp_mdns_->failure();

    const fs::path adapters = folder_.path() / "adapters.json";
    std::ofstream(adapters) << R"([{"id":"wl","name":"wl","type":"wifi","ip":")" << kPcAddress
                            << R"(","mac":"","status":"connected","speed":null,)"
                            << R"("wifiBand":null,"wifiSsid":null}])";
    h_.emplace(std::vector<std::string>{"--test-hooks", "--adapters", adapters.string()},
               std::vector<std::string>{"ip", "netns", "exec", pc_->name(), "env",
                                        "DBUS_SYSTEM_BUS_ADDRESS=" + pc_mdns_->bus_address()});
    // The start-up's own start made a scripted engine; the program's takes its place.
    ASSERT_EQ(h_->wait_event("cast-receiver-status")["phase"], "running");
    h_->ok("test_cast_receiver", {{"action", "engine"}, {"real", true}});
    restart();
  }

  void restart() {
    h_->ok("test_cast_receiver", {{"action", "stop"}});
    ASSERT_TRUE(next_status([](const json::Value& s) { return s["phase"] == "idle"; }));
    h_->ok("test_cast_receiver", {{"action", "start"}});
    ASSERT_TRUE(next_status([](const json::Value& s) { return s["phase"] == "running"; }));
    ASSERT_TRUE(airplay_serves()) << airplay().dump();
  }

  bool next_status(const std::function<bool(const json::Value&)>& wanted,
                   std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = h_->next_event(200ms);
      if (event && (*event)["event"] == "cast-receiver-status") {
        last_ = (*event)["payload"];
        if (wanted(last_)) {
          return true;
        }
      }
    }
    return false;
  }

  // The AirPlay instance as the library knows it.
  json::Value airplay() {
    const json::Value listed =
        h_->ok("test_ambrelink", {{"action", "library"}, {"request", {{"op", "instances"}}}});
    for (const json::Value& i : listed["instances"]) {
      if (i["protocol"] == "airplay") {
        return i;
      }
    }
    return nullptr;
  }

  pid_t airplay_child() {
    const json::Value instance = airplay();
    return instance.is_null() ? 0 : instance["child_pid"].get<int>();
  }

  // uxplay opened its sockets and its child runs.
  bool airplay_serves() {
    return velmora::testing::await_state([&] {
      const json::Value instance = airplay();
      return !instance.is_null() && instance["state"] == 2 && instance["child_pid"] != 0;
    });
  }

  // What the sender's daemon resolves of `type`, once an entry named `name` is there.
  std::vector<Announced> browse(const std::string& type,
                                const std::function<bool(const Announced&)>& wanted) {
    std::vector<Announced> found;
    velmora::testing::await_state(
        [&] {
          auto run = base::run(
              cp_->inside(velmora::testing::program(
                  {"avahi-browse", "-rpt", type},
                  {{"DBUS_SYSTEM_BUS_ADDRESS", cp_mdns_->bus_address()}}, base::Stdio::capture)),
              20s);
          found = run ? parse_browse(run->out) : std::vector<Announced>{};
          return std::any_of(found.begin(), found.end(), wanted);
        },
        30s, 200ms);
    return found;
  }

  velmora::testing::TempFolder folder_;
  std::optional<velmora::testing::Netns> pc_;
  std::optional<velmora::testing::Netns> cp_;
  std::optional<velmora::testing::MdnsDaemons> pc_mdns_;
  std::optional<velmora::testing::MdnsDaemons> cp_mdns_;
  std::optional<HookHarness> h_;
  json::Value last_;
};

TEST_F(AirPlayCast, ASenderFindsBothServicesAndTheInfoNamesTheDevice) {
  EXPECT_EQ(last_["deviceName"], kDeviceName);
  EXPECT_EQ(last_["protocols"], json::Value::array({"dlna", "airplay"}));
  EXPECT_TRUE(last_["error"].is_null()) << last_.dump();

  auto named = [](const Announced& a) {
    return a.name == kDeviceName;
  };
  const std::vector<Announced> airplay = browse("_airplay._tcp", named);
  const auto video = std::find_if(airplay.begin(), airplay.end(), named);
  ASSERT_NE(video, airplay.end());
  EXPECT_EQ(video->address, kPcAddress);
  EXPECT_EQ(video->txt_value("model"), "AppleTV3,2");
  const std::string features = video->txt_value("features");
  ASSERT_TRUE(features.starts_with("0x")) << features;

  auto audio_named = [](const Announced& a) {
    return a.name.ends_with(std::string("@") + kDeviceName);
  };
  const std::vector<Announced> raop = browse("_raop._tcp", audio_named);
  const auto audio = std::find_if(raop.begin(), raop.end(), audio_named);
  ASSERT_NE(audio, raop.end());
  EXPECT_EQ(audio->txt_value("am"), "AppleTV3,2");
  EXPECT_EQ(audio->txt_value("ft"), features);
  EXPECT_GE(audio->port, 47000);
  EXPECT_LE(audio->port, 47002);

  // The sender's first request goes to the announced port.
  base::ProcessSpec ask = velmora::testing::program(
      {"/usr/bin/python3", std::string(VELMORA_SOURCE_DIR) + "/tests/cast/e2e/airplay_info.py",
       kPcAddress, std::to_string(audio->port)},
      {}, base::Stdio::capture);
  auto asked = base::run(cp_->inside(ask), 30s);
  ASSERT_TRUE(asked) << asked.error();
  auto info = json::parse(asked->out);
  ASSERT_TRUE(info.has_value()) << asked->out;
  EXPECT_EQ((*info)["status"], "RTSP/1.0 200 OK");
  EXPECT_EQ((*info)["content_type"], "application/x-apple-binary-plist");
  EXPECT_EQ((*info)["name"], kDeviceName);
  EXPECT_EQ((*info)["model"], "AppleTV3,2");
  // The property list's feature bits are the announced ones (their low 32 bits).
  const std::string low = features.substr(2, features.find(',') - 2);
  EXPECT_EQ((*info)["features"].get<std::int64_t>(), std::stoll(low, nullptr, 16));
}

TEST_F(AirPlayCast, TheChildFollowsStopStartAndAKillAndNothingOutlivesTheApplication) {
  const pid_t first = airplay_child();
  ASSERT_GT(first, 0);
  restart();
  EXPECT_TRUE(is_gone(first));
  const pid_t second = airplay_child();
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);

  // A child that dies: the AirPlay instance fails with why, the DLNA one keeps the receiver.
  ASSERT_EQ(::kill(second, SIGKILL), 0);
  ASSERT_TRUE(next_status([](const json::Value& s) {
    return s["error"].is_string() &&
           s["error"].get<std::string>().starts_with("uxplay 已退出（信号 9）");
  })) << last_.dump();
  EXPECT_EQ(last_["phase"], "running");
  EXPECT_EQ(airplay()["state"], 4);
  EXPECT_EQ(airplay_child(), 0);

  restart();
  const pid_t third = airplay_child();
  ASSERT_GT(third, 0);
  EXPECT_TRUE(last_["error"].is_null()) << last_.dump();
  // The application is killed outright: its child goes with it.
  h_->process().send_signal(SIGKILL);
  ASSERT_TRUE(h_->process().wait_exit(30s).has_value());
  EXPECT_TRUE(velmora::testing::await_state([&] { return is_gone(third); }));
}

}  // namespace
}  // namespace velmora::cast
