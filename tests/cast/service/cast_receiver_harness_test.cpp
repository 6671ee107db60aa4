// The cast receiver's start, stop and bind-IP watch through the harness: its scripted engines
// stand where the receiver library's engine will, the adapter list comes from a fixture file
// with documentation addresses (nothing on this machine holds them, so no front can bind or
// announce), and what the service publishes is read as events.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fakes/log_files.h"
#include "records/json/value.h"
#include "tests/cast/adapter_file.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::cast {
namespace {

using native_webrtc::testing::HookHarness;
using testing::adapter;
using testing::AdapterFile;

std::string error_of(const json::Value& answer) {
  EXPECT_EQ(answer["ok"], false) << answer.dump();
  return answer.value("error", std::string());
}

std::string log_after_exit(HookHarness& h) {
  h.process().close_stdin();
  EXPECT_TRUE(h.process().wait_exit(std::chrono::seconds(30)).has_value());
  return velmora::testing::read_log_files(h.dir());
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// The statuses in the order they change. A start and a stop publish theirs, and the event loop's
// first cycle after a start publishes the running status once more (it compares only with what it
// sent itself), whenever that cycle comes: such a repeat is read past.
class StatusEvents {
public:
  explicit StatusEvents(HookHarness& h) : h_(h) {}

  json::Value next() {
    for (;;) {
      json::Value status = h_.wait_event("cast-receiver-status");
      if (status.is_null() || status != last_) {
        last_ = status;
        return status;
      }
    }
  }

  // Those kept unread that are no repeat of the last one read.
  std::size_t unread_changes() const {
    return h_.count_events("cast-receiver-status",
                           [this](const json::Value& status) { return status != last_; });
  }

private:
  HookHarness& h_;
  json::Value last_;
};

// Wired first in the list, Wi-Fi second: the start-up's own start binds to Wi-Fi.
struct Fixture {
  AdapterFile file;

  Fixture() {
    file.write(adapter("eth", "ethernet", "192.0.2.10") + "," +
               adapter("wl", "wifi", "192.0.2.20"));
  }
};

TEST(CastReceiverHarness, StartAndStopRows) {
  Fixture fixture;
  HookHarness h({"--test-hooks", "--adapters", fixture.file.path()});
  StatusEvents statuses(h);
  auto running = statuses.next();
  EXPECT_EQ(running["phase"], "running");
  EXPECT_EQ(running["enabled"], true);
  EXPECT_EQ(running["bindIp"], "192.0.2.20");
  EXPECT_EQ(running["deviceName"], "Velmora投屏_20(pc)");
  auto made = h.ok("test_cast_receiver", {{"action", "made"}});
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0]["identityFolder"].get<std::string>().ends_with("/ambrelink"));
  EXPECT_EQ(made[0]["quality"], "1080p");
  EXPECT_EQ(made[0]["frameRate"], 30);
  EXPECT_EQ(made[0]["dlna"], true);
  EXPECT_EQ(made[0]["airplay"], true);
  // No receiver window is open, so there is no page to give the keyboard to.
  EXPECT_EQ(h.ok("focus_cast_webview"), false);

  // A stop: idle, nothing bound.
  EXPECT_TRUE(h.ok("test_cast_receiver", {{"action", "stop"}}).is_null());
  auto idle = statuses.next();
  EXPECT_EQ(idle["phase"], "idle");
  EXPECT_EQ(idle["bindIp"], "");
  EXPECT_TRUE(idle["error"].is_null());

  // An unconfirmed stop still publishes idle.
  h.ok("test_cast_receiver", {{"action", "engine"}, {"stopError", "释放未确认"}});
  h.ok("test_cast_receiver", {{"action", "start"}});
  EXPECT_EQ(statuses.next()["phase"], "running");
  h.ok("test_cast_receiver", {{"action", "stop"}});
  EXPECT_EQ(statuses.next()["phase"], "idle");

  // The chosen adapter is gone: the automatic choice applies.
  h.ok("test_cast_receiver", {{"action", "engine"}});
  h.ok("test_cast_receiver", {{"action", "adapter"}, {"id", "usb9"}});
  h.ok("test_cast_receiver", {{"action", "start"}});
  EXPECT_EQ(statuses.next()["bindIp"], "192.0.2.20");
  h.ok("test_cast_receiver", {{"action", "stop"}});
  statuses.next();
  // The chosen one, when it is there.
  h.ok("test_cast_receiver", {{"action", "adapter"}, {"id", "eth"}});
  h.ok("test_cast_receiver", {{"action", "start"}});
  EXPECT_EQ(statuses.next()["bindIp"], "192.0.2.10");
  h.ok("test_cast_receiver", {{"action", "stop"}});
  statuses.next();

  // Disabled: nothing is made.
  h.ok("test_cast_receiver", {{"action", "enabled"}, {"value", false}});
  EXPECT_TRUE(h.ok("test_cast_receiver", {{"action", "start"}}).is_null());
  h.ok("test_cast_receiver", {{"action", "enabled"}, {"value", true}});

  // The library refuses: the failed status and the prefixed text.
  h.ok("test_cast_receiver", {{"action", "engine"}, {"startError", "Ambrelink result -5"}});
  EXPECT_EQ(error_of(h.call("test_cast_receiver", {{"action", "start"}})),
            "cast 接收端启动失败: Ambrelink result -5");
  auto failed = statuses.next();
  EXPECT_EQ(failed["phase"], "failed");
  EXPECT_EQ(failed["error"], "Ambrelink result -5");
  EXPECT_EQ(failed["bindIp"], "192.0.2.10");

  // Two at once: the second answers at once while the first waits inside the engine.
  h.ok("test_cast_receiver", {{"action", "engine"}, {"holdStart", true}});
  const std::size_t before = h.ok("test_cast_receiver", {{"action", "made"}}).size();
  h.process().write_line(json::write_compact(
      {{"id", 9000}, {"cmd", "test_cast_receiver"}, {"args", {{"action", "start"}}}}));
  h.ok("test_cast_receiver", {{"action", "held"}});
  EXPECT_TRUE(h.ok("test_cast_receiver", {{"action", "start"}}).is_null());
  h.ok("test_cast_receiver", {{"action", "release"}});
  EXPECT_EQ(statuses.next()["phase"], "running");
  EXPECT_EQ(h.ok("test_cast_receiver", {{"action", "made"}}).size(), before + 1);
  EXPECT_EQ(statuses.unread_changes(), 0u);

  const std::string log = log_after_exit(h);
  EXPECT_EQ(count_of(log, "[Cast] AirPlay/DLNA 接收服务已停止（清理已确认）"), 3u);
  EXPECT_EQ(count_of(log, "[Cast] cast 引擎停止未确认清理: 释放未确认"), 1u);
  EXPECT_EQ(count_of(log, "[Cast] 指定的网卡不可用（id=usb9），回退自动选择"), 1u);
  EXPECT_EQ(count_of(log, "[Cast] 用户已关闭 AirPlay/DLNA 接收，跳过启动"), 1u);
  // No front could bind a documentation address; the receiver ran without it.
  EXPECT_GE(count_of(log, "[Cast] DLNA 稳定层启动失败: "), 1u);
}

TEST(CastReceiverHarness, AnAddressChangeRestartsOnce) {
  Fixture fixture;
  HookHarness h({"--test-hooks", "--adapters", fixture.file.path(), "--network-watch-ms", "50"});
  StatusEvents statuses(h);
  EXPECT_EQ(statuses.next()["bindIp"], "192.0.2.20");
  fixture.file.write(adapter("wl", "wifi", "192.0.2.33"));
  auto restarted = statuses.next();
  EXPECT_EQ(restarted["phase"], "idle");
  restarted = statuses.next();
  EXPECT_EQ(restarted["phase"], "running");
  EXPECT_EQ(restarted["bindIp"], "192.0.2.33");
  EXPECT_EQ(restarted["deviceName"], "Velmora投屏_33(pc)");
  EXPECT_EQ(h.ok("test_cast_receiver", {{"action", "made"}}).size(), 2u);
  const std::string log = log_after_exit(h);
  EXPECT_EQ(count_of(log, "[Cast] 绑定 IP 已从 192.0.2.20 变为 192.0.2.33，重启 cast 接收服务"),
            1u);
}

}  // namespace
}  // namespace velmora::cast
