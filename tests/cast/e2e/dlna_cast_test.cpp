// A DLNA cast from end to end: the whole back end (the harness, with the program's engine over the
// receiver library) in a "pc" namespace, a GUPnP sender in a "cp" namespace joined to it by a veth
// pair. The sender finds the receiver through the stable front by SSDP and casts an MP4 that a
// server on pc's loopback hands out, while a scripted AirPlay session holds the receiver.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "base/process.h"
#include "fakes/log_files.h"
#include "fakes/loopback_http_server.h"
#include "fakes/temp_folder.h"
#include "records/json/value.h"
#include "support/mp4_clip.h"
#include "support/netns.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::cast {
namespace {

namespace fs = std::filesystem;
using native_webrtc::testing::HookHarness;
using namespace std::chrono_literals;

constexpr const char* kPcAddress = "10.77.0.1";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// What the harness process holds: descriptors, threads (and those of the stable front), RSS.
struct Footprint {
  std::size_t descriptors = 0;
  std::size_t threads = 0;
  std::size_t front_threads = 0;
  long rss_kb = 0;
  std::map<long, std::string> threads_by_id;
};

// The threads of `now` that `before` did not have, by name.
std::string new_threads(const Footprint& before, const Footprint& now) {
  std::string names;
  for (const auto& [id, name] : now.threads_by_id) {
    if (!before.threads_by_id.contains(id)) {
      names += name;
    }
  }
  return names;
}

Footprint footprint_of(pid_t pid) {
  Footprint out;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::error_code ec;
  for ([[maybe_unused]] const auto& fd : fs::directory_iterator(proc / "fd", ec)) {
    ++out.descriptors;
  }
  for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
    ++out.threads;
    const std::string name = read_text(task.path() / "comm");
    out.threads_by_id[std::stol(task.path().filename().string())] = name;
    out.front_threads += name.starts_with("cast-stable") ? 1 : 0;
  }
  const std::string status = read_text(proc / "status");
  if (auto at = status.find("VmRSS:"); at != std::string::npos) {
    out.rss_kb = std::stol(status.substr(at + 6));
  }
  return out;
}

class DlnaCast : public ::testing::Test {
protected:
  void TearDown() override {
    if (sender_out_ >= 0) {
      ::close(sender_out_);
    }
  }

  void SetUp() override {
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

    const fs::path clip = folder_.path() / "clip.mp4";
    ASSERT_TRUE(velmora::testing::make_mp4_clip(clip));  // 30 s of small pictures
    std::optional<velmora::testing::LoopbackListener> listener;
    ASSERT_TRUE(
        pc_->run_inside([&listener] { listener = velmora::testing::listen_on_loopback(); }));
    media_ = std::make_unique<velmora::testing::LoopbackHttpServer>(
        [file = velmora::testing::read_binary_file(clip)](
            const velmora::testing::HttpExchange& request) {
          return velmora::testing::ranged_file_reply(file, "/clip.mp4", request);
        },
        *listener);

    const fs::path adapters = folder_.path() / "adapters.json";
    std::ofstream(adapters) << R"([{"id":"wl","name":"wl","type":"wifi","ip":")" << kPcAddress
                            << R"(","mac":"","status":"connected","speed":null,)"
                            << R"("wifiBand":null,"wifiSsid":null}])";
    h_.emplace(std::vector<std::string>{"--test-hooks", "--adapters", adapters.string()},
               std::vector<std::string>{"ip", "netns", "exec", pc_->name()});
    // The start-up's own start made a scripted engine; the program's takes its place.
    ASSERT_EQ(h_->wait_event("cast-receiver-status")["phase"], "running");
    h_->ok("test_cast_receiver", {{"action", "engine"}, {"real", true}});
    h_->ok("test_cast_receiver", {{"action", "stop"}});
    ASSERT_TRUE(next_status([](const json::Value& s) { return s["phase"] == "idle"; }));
    // An AirPlay instance without its engine program: it answers every call and announces
    // nothing, so only the DLNA receiver serves here.
    lib({{"op", "airplay_program"}, {"argv", json::Value::array({"velmora-no-such-uxplay"})}});
    h_->ok("test_cast_receiver", {{"action", "start"}});
  }

  // Statuses until one satisfies `wanted`, each kept in `seen_`; false after `limit`, a bound for
  // a status that never comes (a loaded machine's receiver start has taken over 20 s).
  bool next_status(const std::function<bool(const json::Value&)>& wanted,
                   std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = h_->next_event(200ms);
      if (event && (*event)["event"] == "cast-receiver-status") {
        seen_.push_back((*event)["payload"]);
        if (wanted(seen_.back())) {
          return true;
        }
      }
    }
    return false;
  }

  json::Value lib(json::Value request) {
    auto answer =
        h_->ok("test_ambrelink", {{"action", "library"}, {"request", std::move(request)}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    return answer;
  }

  // Starts the sender in cp; its checkpoints and summary come on its standard output.
  void start_sender() {
    base::ProcessSpec sender;
    sender.argv = {"/usr/bin/python3",
                   (fs::path(VELMORA_SOURCE_DIR) / "tests/cast/e2e/dlna_sender.py").string(),
                   "vcp0", "http://127.0.0.1:" + std::to_string(media_->port()) + "/clip.mp4",
                   folder_.path().string()};
    sender.stdout_mode = base::Stdio::capture;
    auto running = cp_->spawn(sender);
    ASSERT_TRUE(running) << running.error();
    sender_.emplace(std::move(*running));
    sender_out_ = sender_->release_stdout();
  }

  // The sender's next line, reading the harness's events meanwhile so that its output never
  // backs up; empty once the sender closed its output or after 60 s.
  std::string sender_line() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (const auto end = sender_text_.find('\n'); end != std::string::npos) {
        std::string line = sender_text_.substr(0, end);
        sender_text_.erase(0, end + 1);
        return line;
      }
      pollfd ready{sender_out_, POLLIN, 0};
      if (::poll(&ready, 1, 0) > 0) {
        char chunk[4096];
        const ssize_t n = ::read(sender_out_, chunk, sizeof chunk);
        if (n <= 0) {
          return {};
        }
        sender_text_.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      (void)next_status([](const json::Value&) { return false; }, 100ms);
    }
    return {};
  }

  // Waits for the sender to reach `name`, then for the status `wanted`, then lets it go on.
  void pass_checkpoint(const std::string& name,
                       const std::function<bool(const json::Value& playback)>& wanted) {
    ASSERT_EQ(sender_line(), "at " + name);
    EXPECT_TRUE(reaches(wanted)) << name << "\n" << seen_playbacks();
    std::ofstream(folder_.path() / name) << "go";
  }

  // The sender's summary once it ended.
  json::Value sender_summary() {
    const std::string line = sender_line();
    auto finished = sender_->wait();
    EXPECT_TRUE(finished) << finished.error();
    auto summary = json::parse(line);
    EXPECT_TRUE(summary.has_value()) << line;
    return summary ? *summary : nullptr;
  }

  // A playback published already, or the next 20 s.
  bool reaches(const std::function<bool(const json::Value& playback)>& wanted) {
    return seen(wanted) ||
           next_status([&wanted](const json::Value& status) { return wanted(status["playback"]); });
  }

  bool seen(const std::function<bool(const json::Value& playback)>& test) const {
    for (const auto& status : seen_) {
      if (test(status["playback"])) {
        return true;
      }
    }
    return false;
  }

  std::string seen_playbacks() const {
    std::string all;
    for (const auto& status : seen_) {
      all += status["playback"].dump() + "\n";
    }
    return all;
  }

  velmora::testing::TempFolder folder_;
  std::optional<velmora::testing::Netns> pc_;
  std::optional<velmora::testing::Netns> cp_;
  std::unique_ptr<velmora::testing::LoopbackHttpServer> media_;
  std::optional<HookHarness> h_;
  std::vector<json::Value> seen_;
  std::optional<base::Process> sender_;
  int sender_out_ = -1;
  std::string sender_text_;
};

TEST_F(DlnaCast, ASenderFindsTheFrontAndDrivesTheCastThatPreemptsAirPlay) {
  ASSERT_TRUE(next_status([](const json::Value& s) { return s["phase"] == "running"; }));
  const json::Value running = seen_.back();
  EXPECT_EQ(running["deviceName"], "Velmora投屏_1(pc)");
  EXPECT_EQ(running["bindIp"], kPcAddress);
  EXPECT_EQ(running["error"], "AirPlay 接收在此版本不可用");

  // A mirroring session on the AirPlay instance holds the receiver when the DLNA cast comes.
  const json::Value tracks = json::Value::array({{{"id", 1}, {"codec", 1}}});
  ASSERT_EQ(lib({{"op", "callback"},
                 {"instance", "airplay"},
                 {"call", "command"},
                 {"kind", 2},
                 {"token", 3},
                 {"tracks", tracks},
                 {"wait", true}})["code"],
            0);
  ASSERT_TRUE(next_status([](const json::Value& s) {
    return s["playback"]["active"] == true && s["playback"]["protocol"] == "airplay";
  }));

  start_sender();
  auto dlna = [](const char* token, const char* state) {
    return [token, state](const json::Value& p) {
      return p["protocol"] == "dlna" && p["token"] == token && p["state"] == state;
    };
  };
  pass_checkpoint("playing", dlna("1", "playing"));
  // The mend: AirPlay was asked once to end its session, and DLNA holds the receiver.
  EXPECT_EQ(lib({{"op", "counts"}})["counts"].value("request_end_playback.airplay", 0), 1);
  pass_checkpoint("paused", dlna("1", "paused"));
  pass_checkpoint("seeked", [](const json::Value& p) {
    return p["token"] == "1" && p["positionMs"].get<std::int64_t>() >= 10000;
  });
  pass_checkpoint("muted", [](const json::Value& p) {
    return p["token"] == "1" && p["muted"] == true && p["volume"].get<double>() == 0.3;
  });
  const json::Value summary = sender_summary();
  ASSERT_FALSE(summary.is_null());
  EXPECT_EQ(summary["friendly_name"], "Velmora投屏_1(pc)");
  EXPECT_TRUE(summary["location"].get<std::string>().starts_with(
      std::string("http://") + kPcAddress + ":49183/dlna/renderers/"))
      << summary.dump();
  // The one fault: the seek an hour into the clip is an illegal target.
  EXPECT_EQ(summary["faults"], json::Value({{"seek_past_end", 711}})) << summary.dump();
  EXPECT_EQ(summary["actions"]["after_seek_past_end"], json::Value::array({"PLAYING"}));
  EXPECT_TRUE(summary["timeouts"].empty()) << summary.dump();
  EXPECT_EQ(summary["actions"]["GetVolume"], json::Value::array({30}));
  EXPECT_EQ(summary["actions"]["GetMute"], json::Value::array({true}));
  ASSERT_TRUE(reaches(dlna("2", "playing"))) << seen_playbacks();
  EXPECT_TRUE(seen([](const json::Value& p) {
    return p["token"] == "1" && p["kind"] == "video" && p["durationMs"] == 30000;
  })) << seen_playbacks();
  EXPECT_EQ(lib({{"op", "counts"}})["counts"].value("request_end_playback.airplay", 0), 1);
  EXPECT_GE(media_->requests().size(), 2u);

  h_->process().close_stdin();
  ASSERT_TRUE(h_->process().wait_exit(30s).has_value());
  // Nothing of the cast, the refused seek included, made GStreamer complain.
  const std::string err = read_text(h_->dir() / "stderr.txt");
  EXPECT_EQ(count_of(err, "CRITICAL"), 0u) << err;
  EXPECT_EQ(count_of(err, "before segment event"), 0u) << err;
  const std::string log = velmora::testing::read_log_files(h_->dir());
  for (const char* cast : {"protocol=Some(Airplay), token=3", "protocol=Some(Dlna), token=1",
                           "protocol=Some(Dlna), token=2"}) {
    EXPECT_EQ(
        count_of(log, std::string("[Cast] 检测到新投放（") + cast + "），抢占挂断Velmora会话"), 1u)
        << cast;
  }
}

}  // namespace
}  // namespace velmora::cast

namespace velmora::cast {
namespace {

TEST_F(DlnaCast, AHundredStartsAndStopsLeaveDescriptorsAndThreadsAsTheyWere) {
  ASSERT_TRUE(next_status([](const json::Value& s) { return s["phase"] == "running"; }));
  const pid_t pid = h_->process().pid();
  // The stopped front's threads end by themselves within about a second; the wait reads the
  // harness's events meanwhile.
  auto settled = [&](const Footprint& before) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    Footprint now = footprint_of(pid);
    while ((now.front_threads > 0 || !new_threads(before, now).empty()) &&
           std::chrono::steady_clock::now() < deadline) {
      (void)next_status([](const json::Value&) { return false; }, 50ms);
      now = footprint_of(pid);
    }
    return now;
  };
  // One stop and start first, so what a first start makes once for good (GStreamer's own
  // threads and caches) is there before the count.
  h_->ok("test_cast_receiver", {{"action", "stop"}});
  h_->ok("test_cast_receiver", {{"action", "start"}});
  h_->ok("test_cast_receiver", {{"action", "stop"}});
  const Footprint before = settled(footprint_of(pid));
  ASSERT_EQ(before.front_threads, 0u);
  for (int i = 0; i < 100; ++i) {
    h_->ok("test_cast_receiver", {{"action", "start"}});
    h_->ok("test_cast_receiver", {{"action", "stop"}});
  }
  const Footprint after = settled(before);
  EXPECT_EQ(after.descriptors, before.descriptors);
  // Every thread the cycles made has ended (a pool may also have let an idle one of its own go).
  EXPECT_EQ(new_threads(before, after), "");
  EXPECT_LE(after.threads, before.threads);
  EXPECT_EQ(after.front_threads, 0u);
  RecordProperty("rss_kb_before", static_cast<int>(before.rss_kb));
  RecordProperty("rss_kb_after", static_cast<int>(after.rss_kb));
  std::cout << "RSS after 100 starts and stops: " << before.rss_kb << " kB -> " << after.rss_kb
            << " kB\n";
  // The receiver still starts and announces itself afterwards.
  h_->ok("test_cast_receiver", {{"action", "start"}});
  ASSERT_TRUE(next_status([](const json::Value& s) { return s["phase"] == "running"; }));
}

}  // namespace
}  // namespace velmora::cast
