// The connect attempt's outcome table and the preview clean-up against the fake adb, and one
// attempt with Debian's adb against a closed loopback port, on an adb server of its own.
#include <atomic>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "devices/adb_connect.h"
#include "fake_adb_fixture.h"
#include "fakes/captured_log.h"
#include "fakes/temp_folder.h"

namespace velmora::devices {
namespace {

namespace fs = std::filesystem;
using testing::AdbRuntime;
using testing::FakeAdb;

constexpr const char* kTarget = "10.77.0.2:5555";

struct ConnectCase {
  const char* name;
  const char* connect_out;
  const char* connect_err;
  int connect_code;
  const char* check_err;  // nullptr: no check fixture, the check exits 1 with "error: closed"
  int check_code;
  std::string output;
  bool verified;
  int exit_code;
  bool checked;
};

TEST(AdbConnectAttempt, OutcomeTable) {
  const ConnectCase cases[] = {
      {"already connected, check works", "already connected to 10.77.0.2:5555\n", "", 0, "", 0,
       "already connected to 10.77.0.2:5555\n", true, 0, true},
      {"output is stdout then stderr", "connected to 10.77.0.2:5555", "\n* note\n", 3, "", 0,
       "connected to 10.77.0.2:5555\n* note\n", true, 3, true},
      {"new connection, key not accepted", "connected to 10.77.0.2:5555\n", "", 0,
       "error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n", 1,
       "unauthorized", false, 1, true},
      {"check fails otherwise", "connected to 10.77.0.2:5555\n", "", 0, "error: device offline\n",
       255, "error: device offline\n", false, 255, true},
      {"failed to connect", "failed to connect to '10.77.0.2:5555': Connection refused\n", "", 1,
       nullptr, 0, "failed to connect to '10.77.0.2:5555': Connection refused\n", false, 1, false},
      {"marker in other letter case", "Connected to 10.77.0.2:5555\n", "", 0, "", 0,
       "Connected to 10.77.0.2:5555\n", false, 0, false},
      {"marker in the standard error", "", "already connected to 10.77.0.2:5555\n", 0, "", 0,
       "already connected to 10.77.0.2:5555\n", true, 0, true},
  };
  AdbRuntime runtime;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAdb fake;
    fake.answer(std::string("connect ") + kTarget, c.connect_out, c.connect_code, c.connect_err);
    if (c.check_err != nullptr) {
      fake.answer("echo ok", "ok\n", c.check_code, c.check_err);
    }
    auto outcome =
        runtime.run(run_adb_connect_attempt({FakeAdb::environment(), &runtime.pool()}, kTarget));
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->output, c.output);
    EXPECT_EQ(outcome->verified, c.verified);
    EXPECT_EQ(outcome->exit_code, c.exit_code);
    std::vector<std::string> runs{std::string("connect ") + kTarget};
    if (c.checked) {
      runs.push_back(std::string("-s ") + kTarget + " shell echo ok");
    }
    EXPECT_EQ(fake.runs(), runs);
  }
}

// The program the environment names for each successive preparation.
adb::AdbEnvironment environment_of(std::vector<std::optional<std::string>> programs) {
  auto env = FakeAdb::environment();
  auto calls = std::make_shared<std::size_t>(0);
  env.find_sidecar = [programs, calls]() -> std::expected<fs::path, std::string> {
    const auto& program = programs.at(std::min((*calls)++, programs.size() - 1));
    if (!program) {
      return std::unexpected(std::string("gone"));
    }
    return fs::path(*program);
  };
  return env;
}

TEST(AdbConnectAttempt, PreparationAndStartFailures) {
  AdbRuntime runtime;
  FakeAdb fake;
  fake.answer(std::string("connect ") + kTarget, "connected to 10.77.0.2:5555\n");
  auto run = [&](std::vector<std::optional<std::string>> programs) {
    return runtime.run(
        run_adb_connect_attempt({environment_of(std::move(programs)), &runtime.pool()}, kTarget));
  };

  auto missing = run({std::nullopt});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), adb::kMissingAdbText);

  auto not_started = run({"/nonexistent/adb"});
  ASSERT_FALSE(not_started.has_value());
  EXPECT_TRUE(not_started.error().starts_with("Failed to execute adb: ")) << not_started.error();

  auto missing_for_check = run({VELMORA_FAKE_ADB_PATH, std::nullopt});
  ASSERT_FALSE(missing_for_check.has_value());
  EXPECT_EQ(missing_for_check.error(), adb::kMissingAdbText);

  auto check_not_started = run({VELMORA_FAKE_ADB_PATH, "/nonexistent/adb"});
  ASSERT_TRUE(check_not_started.has_value());
  EXPECT_FALSE(check_not_started->verified);
  EXPECT_EQ(check_not_started->exit_code, -1);
  EXPECT_NE(check_not_started->output.find("/nonexistent/adb"), std::string::npos)
      << check_not_started->output;
}

TEST(AdbConnectAttempt, LogsBothRunsOnOneLineEach) {
  AdbRuntime runtime;
  FakeAdb fake;
  fake.answer(std::string("connect ") + kTarget, "  connected to 10.77.0.2:5555\r\n", 0);
  fake.answer("echo ok", "", 1, "error: device unauthorized.\r\nretry\n");
  velmora::testing::CapturedLog log;
  (void)runtime.run(run_adb_connect_attempt({FakeAdb::environment(), &runtime.pool()}, kTarget));
  EXPECT_NE(log.find("] connect attempt target=10.77.0.2:5555 exit_code=0 "
                     "output=connected to 10.77.0.2:5555"),
            "");
  EXPECT_NE(log.find("] verify target=10.77.0.2:5555 exit_code=1 "
                     "stderr=error: device unauthorized.  retry"),
            "");
  EXPECT_NE(log.find("[ADB Sidecar][session:"), "");
}

TEST(ScreenPreviewCleanup, DeletesLocalCopyEvenWhenRemovalFails) {
  AdbRuntime runtime;
  FakeAdb fake;  // no fixture: the removal exits 1
  velmora::testing::TempFolder local;
  auto shot = local.write("preview.png", "png");
  runtime.run(cleanup_screen_preview({FakeAdb::environment(), &runtime.pool()}, kTarget,
                                     "/sdcard/preview.png", shot.string()));
  EXPECT_FALSE(fs::exists(shot));
  EXPECT_EQ(fake.runs(), std::vector<std::string>{std::string("-s ") + kTarget +
                                                  " shell rm /sdcard/preview.png"});
}

TEST(ScreenPreviewCleanup, WithoutAdbRemovesNothing) {
  AdbRuntime runtime;
  velmora::testing::TempFolder local;
  auto shot = local.write("preview.png", "png");
  velmora::testing::CapturedLog log;
  runtime.run(cleanup_screen_preview({environment_of({std::nullopt}), &runtime.pool()}, kTarget,
                                     "/sdcard/preview.png", shot.string()));
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_NE(log.find(std::string("error|adb failed: ") + adb::kMissingAdbText), "");
}

struct CommandCase {
  const char* name;
  const char* connect_out;
  int connect_code;
  const char* check_err;  // nullptr: the check passes
  std::expected<std::string, std::string> answer;
  std::vector<std::string> runs;
};

TEST(ConnectAdbCommand, AttemptsAndServerRestart) {
  const std::string disconnect = std::string("disconnect ") + kTarget;
  const std::string connect = std::string("connect ") + kTarget;
  const std::string check = std::string("-s ") + kTarget + " shell echo ok";
  const CommandCase cases[] = {
      {"first attempt works",
       "already connected to 10.77.0.2:5555\n",
       0,
       nullptr,
       "already connected to 10.77.0.2:5555\n",
       {disconnect, connect, check}},
      {"unauthorized ends at once",
       "connected to 10.77.0.2:5555\n",
       0,
       "error: device unauthorized.\n",
       std::unexpected(
           std::string("连接成功，但设备未授权。\n请务必在电视上点击【允许USB调试】弹窗。")),
       {disconnect, connect, check}},
      {"unreachable after a restart",
       "failed to connect to '10.77.0.2:5555': No route to host\n",
       1,
       nullptr,
       std::unexpected(
           std::string("重启ADB服务后仍无法通信 (可能设备离线或网络不可达)。\nADB响应 (Code: 1): "
                       "failed to connect to '10.77.0.2:5555': No route to host\n")),
       {disconnect, connect, "kill-server", "start-server", connect}},
  };
  AdbRuntime runtime;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAdb fake;
    fake.answer(connect, c.connect_out, c.connect_code);
    fake.answer("echo ok", "ok\n", c.check_err ? 1 : 0, c.check_err ? c.check_err : "");
    velmora::testing::CapturedLog log;
    auto answer = runtime.run(
        connect_adb({FakeAdb::environment(), &runtime.pool()}, "10.77.0.2", 5555, {{}, {}, {}}));
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(fake.runs(), c.runs);
    EXPECT_NE(log.find("] connect start target=10.77.0.2:5555"), "");
    if (c.runs.size() > 3) {
      EXPECT_NE(log.find("warning|[ADB Sidecar][session:"), "");
      EXPECT_NE(log.find("connect retry target=10.77.0.2:5555 first_code=1 output=failed to "
                         "connect to '10.77.0.2:5555': No route to host"),
                "");
    }
  }
}

TEST(ConnectAdbCommand, SecondAttemptAfterTheRestartCanSucceed) {
  AdbRuntime runtime;
  FakeAdb fake;
  const std::string connect = std::string("connect ") + kTarget;
  fake.answer(connect, "failed to connect to '10.77.0.2:5555': Connection refused\n", 1);
  fake.answer_again(connect, "connected to 10.77.0.2:5555\n");
  fake.answer("echo ok", "ok\n");
  velmora::testing::CapturedLog log;
  auto answer = runtime.run(
      connect_adb({FakeAdb::environment(), &runtime.pool()}, "10.77.0.2", 5555, {{}, {}, {}}));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "connected to 10.77.0.2:5555\n");
  EXPECT_EQ(fake.runs().size(), 6u);
  EXPECT_NE(log.find("] connect ok_after_restart target=10.77.0.2:5555 "
                     "output=connected to 10.77.0.2:5555"),
            "");
}

TEST(ConnectAdbCommand, WithoutAdbRunsNothing) {
  AdbRuntime runtime;
  auto answer = runtime.run(
      connect_adb({environment_of({std::nullopt}), &runtime.pool()}, "10.77.0.2", 0, {{}, {}, {}}));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), adb::kMissingAdbText);
}

// A loopback port nothing listens on: bound, read and closed again.
std::uint16_t closed_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Debian's adb starts its own server on a port of this test's choosing and in a home of its
// own, and the test stops that server again; the machine's adb server is never touched.
TEST(AdbConnectAttempt, RealAdbAgainstClosedPortFindsNoMarker) {
  const fs::path debian_adb = "/usr/bin/adb";
  ASSERT_TRUE(fs::exists(debian_adb)) << "Debian's adb package is not installed";
  velmora::testing::TempFolder home;
  const std::string server_port = std::to_string(closed_loopback_port());
  const std::string target = "127.0.0.1:" + std::to_string(closed_loopback_port());
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home != nullptr ? old_home : "";
  ::setenv("ANDROID_ADB_SERVER_PORT", server_port.c_str(), 1);
  ::setenv("HOME", home.path().c_str(), 1);

  AdbRuntime runtime;
  auto env = FakeAdb::environment();
  env.find_sidecar = [debian_adb]() -> std::expected<fs::path, std::string> {
    return debian_adb;
  };
  auto outcome = runtime.run(run_adb_connect_attempt({env, &runtime.pool()}, target));

  base::ProcessSpec stop;
  stop.argv = {debian_adb.string(), "kill-server"};
  stop.stdout_mode = base::Stdio::null;
  stop.stderr_mode = base::Stdio::null;
  auto stopped = base::run(stop, std::chrono::seconds(20));
  ::unsetenv("ANDROID_ADB_SERVER_PORT");
  ::setenv("HOME", saved_home.c_str(), 1);

  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_FALSE(outcome->verified);
  EXPECT_EQ(outcome->output.find("connected to"), std::string::npos) << outcome->output;
  EXPECT_EQ(outcome->output.find("already connected"), std::string::npos) << outcome->output;
  EXPECT_NE(outcome->output.find(target), std::string::npos) << outcome->output;
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_FALSE(stopped->timed_out);
}

}  // namespace
}  // namespace velmora::devices
