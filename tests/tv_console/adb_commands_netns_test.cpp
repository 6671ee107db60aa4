// connect_adb, execute_adb_command and install_apk through the harness, with Debian's adb
// against the fake television in a namespace of the test's own. A scripted adb stands in only
// for what real adb cannot give: no exit code, bad UTF-8, a program that cannot start.
#include <chrono>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "integration/fake_android_tv/tv_world.h"

namespace velmora::tv_console {
namespace {

namespace fs = std::filesystem;
using testing::FakeTvOptions;
using Runs = std::vector<std::vector<std::string>>;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

constexpr const char* kRestartedText =
    "重启ADB服务后仍无法通信 (可能设备离线或网络不可达)。\nADB响应 (Code: ";

TEST(ConnectAdb, AnswersAdbRunsAndWhatTheTelevisionSaw) {
  struct Case {
    const char* name;
    const char* mode;  // nullptr: no television listens on the port
    bool port_zero;
    // The answer with "<T>" for the target; a trailing "*" compares a prefix.
    std::string answer;
    bool restarts;
  };

  const Case cases[] = {
      {"accepted", "normal", false, "ok: connected to <T>\n", false},
      {"closed port", nullptr, false,
       std::string("error: ") + kRestartedText +
           "0): failed to connect to '<T>': Connection refused\n",
       true},
      {"silent", "silent", false, std::string("error: ") + kRestartedText + "*", true},
      // This adb reports a key that is never accepted as a failed connect, not as a connected
      // but unauthorised device: the restart follows and the final text names it.
      {"authorisation never granted", "unauthorized", false,
       std::string("error: ") + kRestartedText + "0): failed to authenticate to <T>\n", true},
      {"port 0", nullptr, true,
       std::string("error: ") + kRestartedText + "0): bad port number '0' in '<T>'\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MAKE_TV_WORLD(world);
    std::string target;
    const testing::FakeTv* tv = nullptr;
    if (c.mode != nullptr) {
      tv = &world.add_tv({.mode = c.mode});
      target = tv->target();
    } else if (c.port_zero) {
      target = "127.0.0.1:0";
    } else {
      // A port that was free a moment ago: nothing listens in this fresh namespace.
      target = "127.0.0.1:40517";
    }
    const auto colon = target.rfind(':');
    const auto started = std::chrono::steady_clock::now();
    auto answer = world.text("connect_adb", {{"ip", target.substr(0, colon)},
                                             {"port", std::stoi(target.substr(colon + 1))}});
    const auto took = std::chrono::steady_clock::now() - started;

    std::string expected = c.answer;
    for (auto at = expected.find("<T>"); at != std::string::npos; at = expected.find("<T>")) {
      expected.replace(at, 3, target);
    }
    if (expected.ends_with("*")) {
      EXPECT_TRUE(answer.starts_with(expected.substr(0, expected.size() - 1))) << answer;
    } else {
      EXPECT_EQ(answer, expected);
    }
    Runs runs{{"disconnect", target}, {"connect", target}};
    if (c.restarts) {
      runs.insert(runs.end(), {{"kill-server"}, {"start-server"}, {"connect", target}});
      EXPECT_GE(took, std::chrono::milliseconds(3500));
      EXPECT_NE(world.printed().find("[ADB] Connection attempt 1 failed/unstable (Code: "),
                std::string::npos);
    } else {
      runs.push_back({"-s", target, "shell", "echo", "ok"});
    }
    EXPECT_EQ(world.adb_runs(), runs);
    if (c.mode != nullptr && std::string_view(c.mode) == "normal") {
      EXPECT_EQ(tv->shell_commands(), std::vector<std::string>{"echo ok"});
    } else if (tv != nullptr) {
      EXPECT_TRUE(tv->services().empty());
    }
  }
}

TEST(ConnectAdb, ShellCheckRefusedAsUnauthorisedFailsWithoutRestart) {
  MAKE_TV_WORLD(world);
  // Real adb never gets this far with a key that is not accepted; the stand-in gives the row.
  world.replace_adb("#!/bin/sh\necho \"$*\" >> \"$HOME/argv\"\n"
                    "case \"$1\" in\n"
                    "  connect) echo \"connected to $2\" ;;\n"
                    "  -s) echo 'error: device unauthorized.' >&2; exit 1 ;;\n"
                    "esac\n");
  auto answer = world.text("connect_adb", {{"ip", "127.0.0.1"}, {"port", 5555}});
  EXPECT_EQ(answer, "error: 连接成功，但设备未授权。\n请务必在电视上点击【允许USB调试】弹窗。");
  EXPECT_EQ(read_all(world.data_dir() / "argv"),
            "disconnect 127.0.0.1:5555\nconnect 127.0.0.1:5555\n-s 127.0.0.1:5555 shell echo ok\n");
}

TEST(ExecuteAdbCommand, OutputErrorsAndArguments) {
  MAKE_TV_WORLD(world);
  auto& tv = world.add_tv({.fixtures = {
                               {"lines", {{"stdout", "first\n\ninner\n\n"}}},
                               {"fail with text", {{"stderr", "went wrong\n"}, {"exit", 3}}},
                               {"fail quietly", {{"exit", 3}}},
                           }});
  const std::string t = tv.target();
  ASSERT_EQ(world.text("connect_adb",
                       {{"ip", "127.0.0.1"}, {"port", std::stoi(t.substr(t.rfind(':') + 1))}}),
            "ok: connected to " + t + "\n");

  struct Case {
    std::vector<std::string> args;
    std::string answer;
  };

  const Case cases[] = {
      {{"-s", t, "shell", "lines"}, "ok: first\n\ninner\n\n"},
      {{"-s", t, "shell", "fail with text"}, "error: went wrong\n"},
      {{"-s", t, "shell", "fail", "quietly"}, "error: "},
      {{"-s", t, "shell", "pm", "list", "packages", "-3"}, "ok: package:com.example.player\n"},
      {{"-s", t, "shell", "am", "force-stop", "com.example.player"}, "ok: "},
      {{"-s", t, "uninstall", "com.example.player"}, "ok: Success\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(world.text("execute_adb_command", {{"args", c.args}}), c.answer);
    EXPECT_EQ(world.adb_runs().back(), c.args);
  }
  EXPECT_TRUE(contains(tv.shell_commands(), "fail with text"));
  EXPECT_TRUE(contains(tv.shell_commands(), "fail quietly"));

  // No arguments: adb runs bare, and its complaint is the failure.
  auto bare = world.call("execute_adb_command", {{"args", json::Value::array()}});
  EXPECT_EQ(bare["ok"], false);
  EXPECT_EQ(world.adb_runs().back(), std::vector<std::string>{});
  EXPECT_EQ(bare["error"], world.run_adb({}).err);

  EXPECT_NE(world.log_text().find("execute failed command=-s " + t + " shell fail with text " +
                                  "stderr=went wrong"),
            std::string::npos);
}

TEST(ExecuteAdbCommand, WhatOnlyAStandInGives) {
  MAKE_TV_WORLD(world);

  struct Case {
    const char* name;
    const char* script;
    std::string answer;  // a trailing "*" compares a prefix
  };

  const Case cases[] = {
      {"no exit code", "#!/bin/sh\necho partial\necho dying >&2\nkill -9 $$\n", "error: dying\n"},
      {"bad UTF-8", "#!/bin/sh\nprintf 'ok \\377\\376\\n'\n", "ok: ok \xEF\xBF\xBD\xEF\xBF\xBD\n"},
      {"an open last line", "#!/bin/sh\nprintf 'no line feed'\n", "ok: no line feed\n"},
      {"cannot start", "#!/nonexistent/interpreter\n", "error: Failed to execute adb: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.replace_adb(c.script);
    auto answer = world.text("execute_adb_command", {{"args", {"shell", "x"}}});
    if (c.answer.ends_with("*")) {
      EXPECT_TRUE(answer.starts_with(c.answer.substr(0, c.answer.size() - 1))) << answer;
    } else {
      EXPECT_EQ(answer, c.answer);
    }
  }
}

TEST(ExecuteAdbCommand, TelevisionsThatNeverAnswerHoldNoThread) {
  MAKE_TV_WORLD(world);
  auto& tv = world.add_tv({.fixtures = {{"hang", {{"silent", true}}}}});
  const std::string t = tv.target();
  ASSERT_EQ(world.text("connect_adb",
                       {{"ip", "127.0.0.1"}, {"port", std::stoi(t.substr(t.rfind(':') + 1))}}),
            "ok: connected to " + t + "\n");
  // More hung runs than the blocking pool has threads; the answers never come.
  constexpr int kHung = 8;
  for (int i = 0; i < kHung; ++i) {
    world.send("execute_adb_command", {{"args", {"-s", t, "shell", "hang"}}});
  }
  ASSERT_TRUE(world.eventually([&] { return tv.shell_commands().size() == kHung + 1; }));
  // The adapter listing runs on the blocking pool, and a preview needs adb meanwhile.
  auto adapters = world.call("get_network_adapters");
  EXPECT_EQ(adapters["ok"], true) << json::write_compact(adapters);
  EXPECT_EQ(world.text("execute_adb_command", {{"args", {"-s", t, "shell", "echo", "free"}}}),
            "ok: free\n");
}

TEST(InstallApk, SendsTheFileAndTrimsTheAnswer) {
  MAKE_TV_WORLD(world);
  auto& tv = world.add_tv({.fixtures = {{"cmd package 'install' '-r' -S 7",
                                         {{"stdout", "Failure [INSTALL_FAILED_OLDER_SDK]\n"}}}}});
  const std::string t = tv.target();
  ASSERT_EQ(world.text("connect_adb",
                       {{"ip", "127.0.0.1"}, {"port", std::stoi(t.substr(t.rfind(':') + 1))}}),
            "ok: connected to " + t + "\n");
  const fs::path folder = world.data_dir() / "my apps 应用";
  fs::create_directories(folder);
  std::string package(300 * 1024, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) {
    package[i] = static_cast<char>((i * 7919) % 251);
  }
  const fs::path apk = folder / "影音 播放器 v2.apk";
  std::ofstream(apk, std::ios::binary) << package;

  EXPECT_EQ(world.text("install_apk", {{"deviceId", t}, {"apkPath", apk.string()}}),
            "ok: Performing Streamed Install\nSuccess");
  EXPECT_EQ(world.adb_runs().back(),
            (std::vector<std::string>{"-s", t, "install", "-r", apk.string()}));
  EXPECT_EQ(read_all(tv.installed(1)), package);

  // A refusal: adb's complaint on its standard error, trimmed.
  const fs::path small = folder / "tiny.apk";
  std::ofstream(small, std::ios::binary) << "PK\3\4abc";
  EXPECT_EQ(world.text("install_apk", {{"deviceId", t}, {"apkPath", small.string()}}),
            "error: adb: failed to install " + small.string() +
                ": Failure [INSTALL_FAILED_OLDER_SDK]");
  EXPECT_NE(world.log_text().find("install_apk failed device=" + t), std::string::npos);
}

}  // namespace
}  // namespace velmora::tv_console
