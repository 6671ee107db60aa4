// The settings commands through the harness: its scripted engines stand where the receiver
// library's engine will and the adapters come from a fixture with documentation addresses. A
// restart shows as one more engine made and one more confirmed stop in the log; status events
// are not counted, because the cast event loop republishes a status it saw change.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fakes/log_files.h"
#include "records/json/value.h"
#include "tests/cast/adapter_file.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::cast {
namespace {

using native_webrtc::testing::HookHarness;

// Wired first, Wi-Fi second: the automatic choice binds to Wi-Fi.
struct Adapters : testing::AdapterFile {
  Adapters() {
    write(testing::adapter("eth", "ethernet", "192.0.2.10") + "," +
          testing::adapter("wl", "wifi", "192.0.2.20"));
  }
};

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

class Settings : public ::testing::Test {
protected:
  Settings() : h_({"--test-hooks", "--adapters", file_.path()}) {
    running_ = h_.wait_event("cast-receiver-status");
  }

  std::size_t made() { return h_.ok("test_cast_receiver", {{"action", "made"}}).size(); }

  // The answer, and whether the call made an engine; `last_` is the newest engine's request.
  std::pair<json::Value, bool> call(const std::string& cmd, json::Value args) {
    const std::size_t before = made();
    json::Value answer = h_.call(cmd, std::move(args));
    auto engines = h_.ok("test_cast_receiver", {{"action", "made"}});
    EXPECT_LE(engines.size(), before + 1) << cmd;
    const bool restarted = engines.size() == before + 1;
    if (restarted) {
      last_ = engines[engines.size() - 1];
    }
    return {answer, restarted};
  }

  static std::size_t stops(const std::string& log) {
    return count_of(log, "[Cast] AirPlay/DLNA 接收服务已停止（清理已确认）");
  }

  std::string log_after_exit() {
    h_.process().close_stdin();
    EXPECT_TRUE(h_.process().wait_exit(std::chrono::seconds(30)).has_value());
    return velmora::testing::read_log_files(h_.dir());
  }

  Adapters file_;
  HookHarness h_;
  json::Value running_;
  json::Value last_;
};

TEST_F(Settings, MirrorQualityRestartsOnlyOnAChange) {
  ASSERT_EQ(running_["phase"], "running");

  struct Row {
    const char* resolution;
    std::uint32_t fps;
    bool restarted;
    const char* quality;
    std::uint32_t rate;
    const char* line;
  };

  const Row rows[] = {
      {"8k", 45, false, "1080p", 30, "1080p @ 30fps（未变化，跳过重启）"},
      {"4K", 120, true, "4K", 60, "4K @ 60fps"},
      {"4K", 60, false, "4K", 60, "4K @ 60fps（未变化，跳过重启）"},
      {"4k", 60, true, "4k", 60, "4k @ 60fps"},
      {"720p", 59, true, "720p", 30, "720p @ 30fps"},
      {"", 30, true, "1080p", 30, "1080p @ 30fps"},
  };
  for (const Row& row : rows) {
    auto [answer, restarted] =
        call("set_cast_mirror_quality", {{"resolution", row.resolution}, {"fps", row.fps}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_TRUE(answer["result"].is_null());
    EXPECT_EQ(restarted, row.restarted) << row.line;
    if (restarted) {
      EXPECT_EQ(last_["quality"], row.quality);
      EXPECT_EQ(last_["frameRate"], row.rate);
    }
  }
  // Argument errors name the key and store nothing.
  for (const json::Value& args : {json::Value{{"fps", 30}}, json::Value{{"resolution", "4K"}},
                                  json::Value{{"resolution", "4K"}, {"fps", -1}},
                                  json::Value{{"resolution", 4}, {"fps", 60}}}) {
    auto [answer, restarted] = call("set_cast_mirror_quality", args);
    EXPECT_EQ(answer["ok"], false) << args.dump();
    EXPECT_FALSE(restarted);
  }
  const std::string log = log_after_exit();
  for (const Row& row : rows) {
    const std::string line = std::string("[Cast] 用户设置 AirPlay 镜像质量: ") + row.line;
    EXPECT_GE(count_of(log, line), 1u) << line;
  }
  EXPECT_EQ(count_of(log, "（未变化，跳过重启）"), 2u);
  EXPECT_EQ(stops(log), 4u);
}

TEST_F(Settings, AdapterChoice) {
  struct Row {
    json::Value id;
    bool restarted;
    const char* bind_ip;
  };

  const Row rows[] = {
      {nullptr, false, nullptr},      // automatic was stored
      {nullptr, false, nullptr},      // and still is
      {"", true, "192.0.2.20"},       // a set identifier no adapter has: automatic choice
      {"", false, nullptr},           //
      {"eth", true, "192.0.2.10"},    //
      {nullptr, true, "192.0.2.20"},  // back to automatic
  };
  for (const Row& row : rows) {
    json::Value args = json::Value::object();
    if (!row.id.is_null() || &row != &rows[0]) {
      args["adapterId"] = row.id;
    }
    auto [answer, restarted] = call("set_cast_network_adapter", args);
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(restarted, row.restarted) << row.id.dump();
    if (restarted) {
      EXPECT_EQ(last_["bindIp"], row.bind_ip);
    }
  }
  auto [bad, restarted] = call("set_cast_network_adapter", {{"adapterId", 7}});
  EXPECT_TRUE(bad["error"].get<std::string>().starts_with(
      "invalid args `adapterId` for command `set_cast_network_adapter`: "))
      << bad.dump();
  EXPECT_FALSE(restarted);

  // A stopped receiver keeps the new choice for its next start.
  h_.ok("test_cast_receiver", {{"action", "stop"}});
  auto [stored, none] = call("set_cast_network_adapter", {{"adapterId", "eth"}});
  EXPECT_TRUE(stored["result"].is_null());
  EXPECT_FALSE(none);
  auto [started, made_one] = call("test_cast_receiver", {{"action", "start"}});
  EXPECT_TRUE(made_one);
  EXPECT_EQ(last_["bindIp"], "192.0.2.10");

  // A restart whose start fails answers the start's text; the choice stays stored.
  h_.ok("test_cast_receiver", {{"action", "engine"}, {"startError", "Ambrelink result -5"}});
  auto [failed, tried] = call("set_cast_network_adapter", {{"adapterId", "wl"}});
  EXPECT_EQ(failed["error"], "cast 接收端启动失败: Ambrelink result -5");
  EXPECT_TRUE(tried);
  EXPECT_EQ(last_["bindIp"], "192.0.2.20");

  const std::string log = log_after_exit();
  EXPECT_EQ(count_of(log, "[Cast] 用户指定投屏网卡: 自动（Wi-Fi 优先）（未变化，跳过重启）"), 2u);
  EXPECT_EQ(count_of(log, "[Cast] 用户指定投屏网卡: 自动（Wi-Fi 优先）"), 3u);
  EXPECT_EQ(count_of(log, "[Cast] 用户指定投屏网卡: （未变化，跳过重启）"), 1u);
  EXPECT_EQ(count_of(log, "[Cast] 用户指定投屏网卡: eth"), 2u);
  // Three restarts, the hook's stop and the failed start's restart.
  EXPECT_EQ(stops(log), 5u);
}

TEST_F(Settings, EnabledAndDiscoveryRestart) {
  // The start-up starts the phone receiver twice, and a start beside a running one does nothing:
  // the cold starts below fail as they should only once neither runs. The background one logs
  // when it has ended; a start of the test's own that fails after that line (nothing here can
  // bind) says that no other was running when it began. Each try is a round trip.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto background_ended = [&] {
    std::ifstream in(h_.dir() / "stderr.txt");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return log.find("[Pontiro Receiver] background receiver service") != std::string::npos;
  };
  bool failed_alone = false;
  while (!failed_alone && std::chrono::steady_clock::now() < deadline) {
    const bool ended = background_ended();
    failed_alone = h_.call("start_receiver", json::Value::object())["ok"] == false && ended;
  }
  ASSERT_TRUE(failed_alone) << "a start-up start of the phone receiver never ended";
  // Enabling a running receiver and disabling a stopped one change nothing.
  auto [on, restarted_on] = call("set_cast_receiver_enabled", {{"enabled", true}});
  EXPECT_TRUE(on["result"].is_null());
  EXPECT_FALSE(restarted_on);
  json::Value off = h_.call("set_cast_receiver_enabled", {{"enabled", false}});
  EXPECT_TRUE(off["result"].is_null());
  auto [again, restarted_off] = call("set_cast_receiver_enabled", {{"enabled", false}});
  EXPECT_TRUE(again["result"].is_null());
  EXPECT_FALSE(restarted_off);
  auto [missing, none] = call("set_cast_receiver_enabled", json::Value::object());
  EXPECT_EQ(missing["ok"], false);
  EXPECT_NE(missing["error"].get<std::string>().find("`enabled`"), std::string::npos);

  // Disabled: the discovery restart leaves the cast receiver stopped.
  auto [left, stays] = call("restart_discovery_service", json::Value::object());
  EXPECT_TRUE(left["result"].is_null());
  EXPECT_FALSE(stays);

  auto [enabled, made_one] = call("set_cast_receiver_enabled", {{"enabled", true}});
  EXPECT_TRUE(enabled["result"].is_null());
  EXPECT_TRUE(made_one);
  // The phone receiver's cold start fails again, and the running cast receiver is restarted
  // all the same.
  auto [restarted, yes] = call("restart_discovery_service", json::Value::object());
  EXPECT_TRUE(restarted["result"].is_null()) << restarted.dump();
  EXPECT_TRUE(yes);

  const std::string log = log_after_exit();
  EXPECT_EQ(count_of(log, "[Pontiro Receiver] restart (cold start) failed: "), 2u);
  // The disabling and the restart.
  EXPECT_EQ(stops(log), 2u);
  // The manifest server has its port, but with no mDNS daemon the new registration fails, and
  // that failure is dropped without a line.
  EXPECT_EQ(count_of(log, "[VelmoraService] 强制重注册完成"), 0u);
}

}  // namespace
}  // namespace velmora::cast
