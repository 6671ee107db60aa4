// The driver commands through the harness's stdio bridge: the answers of a machine without the
// macOS programs, then scripted system_profiler and osascript first on the harness's PATH for the
// report's section rules, installation, a declined prompt, removal and the install line's quoting.
// The "[AudioDriver]" lines must reach standard error, never the protocol stream.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/json/value.h"
#include "tests/audio_driver/scripted_programs.h"
#include "tests/harness/harness_process.h"

namespace velmora::audio_driver {
namespace {

namespace fs = std::filesystem;
using harness::testing::HarnessProcess;
using testing::ScriptedPrograms;

constexpr std::string_view kMissing = "No such file or directory (os error 2)";

class DriverCommands : public ::testing::Test {
protected:
  void SetUp() override {
    resources_ = programs_.dir() / "app";
    fs::create_directories(resources_);
    fs::create_directories(programs_.dir() / "data");
  }

  // `path`: the harness's PATH.
  void start(const std::string& path) {
    harness_ = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--stdio", "--data-dir", (programs_.dir() / "data").string(),
                                 "--resource-dir", resources_.string()},
        (programs_.dir() / "stderr.txt").string(), std::vector<std::string>{"env", "PATH=" + path});
    ASSERT_TRUE(harness_->started());
  }

  // Every line before the answer must be JSON: a stray log line would break the protocol.
  json::Value call(const std::string& cmd) {
    const int id = ++next_id_;
    harness_->write_line(json::write_compact(
        json::Value{{"id", id}, {"cmd", cmd}, {"args", json::Value::object()}}));
    for (;;) {
      auto line = harness_->read_line();
      if (!line) {
        ADD_FAILURE() << "no answer to " << cmd;
        return nullptr;
      }
      auto value = json::parse(*line);
      if (!value) {
        ADD_FAILURE() << "not JSON on the protocol stream: " << *line;
        continue;
      }
      if (!value->contains("event") && (*value)["id"] == id) {
        return *value;
      }
    }
  }

  static void expect_result(const json::Value& answer, const json::Value& result) {
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["result"], result) << answer.dump();
  }

  static void expect_error(const json::Value& answer, const std::string& text) {
    EXPECT_EQ(answer["ok"], false) << answer.dump();
    EXPECT_EQ(answer["error"], text) << answer.dump();
  }

  std::string harness_log() {
    std::ifstream in(programs_.dir() / "stderr.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string package_path() const {
    return (resources_ / "resources" / "drivers" / "BlackHole2ch.pkg").string();
  }

  ScriptedPrograms programs_;
  fs::path resources_;
  std::unique_ptr<HarnessProcess> harness_;
  int next_id_ = 0;
};

TEST_F(DriverCommands, WithoutTheMacPrograms) {
  // The scripted folder stays off PATH: none of the programs exists.
  start("/usr/bin:/bin");
  const std::string no_osascript = "Failed to execute osascript: " + std::string(kMissing);
  expect_result(call("check_blackhole_device_visible"), false);
  expect_result(call("check_blackhole_driver_installed"), false);
  expect_error(call("check_is_blackhole_default_output"),
               "Failed to execute system_profiler: " + std::string(kMissing));
  expect_error(call("uninstall_audio_driver"), no_osascript);

  // No package: both places are named before any prompt.
  for (const char* cmd : {"check_and_install_audio_driver", "reinstall_audio_driver"}) {
    SCOPED_TRACE(cmd);
    auto answer = call(cmd);
    ASSERT_EQ(answer["ok"], false);
    const std::string error = answer["error"].get<std::string>();
    EXPECT_TRUE(error.starts_with("Installer package not found at: " + package_path() + " or "))
        << error;
    EXPECT_TRUE(error.ends_with("/resources/drivers/BlackHole2ch.pkg")) << error;
  }
  testing::put_package(resources_);
  expect_error(call("check_and_install_audio_driver"), no_osascript);
  expect_error(call("reinstall_audio_driver"), no_osascript);
  harness_.reset();
  EXPECT_NE(harness_log().find("[AudioDriver] Installer path: " + package_path()),
            std::string::npos);
}

TEST_F(DriverCommands, ReportSectionRules) {
  start(programs_.path_value());

  struct Case {
    const char* name;
    const char* report;
    bool default_output;
    bool visible;
  };

  const Case cases[] = {
      {"other device is default",
       "Audio:\n\n    Devices:\n\n        BlackHole 2ch:\n\n          Input Channels: 2\n\n"
       "        MacBook Pro Speakers:\n\n          Default Output Device: Yes\n",
       false, true},
      {"BlackHole is default",
       "Audio:\n    Devices:\n        BlackHole 2ch:\n          Default Output Device: Yes\n", true,
       true},
      {"several colons", "BlackHole 2ch:::\n  Default Output Device: Yes\n", true, true},
      {"a later header closes the section",
       "BlackHole 2ch:\n  Input Channels: 2\nSpeakers:\n  Default Output Device: Yes\n", false,
       true},
      {"carriage returns and blanks",
       "BlackHole 2ch:\r\n\r\n   \r\n\t Default Output Device: Yes \r\n", true, true},
      {"not exactly the line", "BlackHole 2ch:\n  Default Output Device: Yes, maybe\n", false,
       true},
      {"no device", "Speakers:\n  Default Output Device: Yes\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    programs_.set("report", c.report);
    expect_result(call("check_is_blackhole_default_output"), c.default_output);
    expect_result(call("check_blackhole_device_visible"), c.visible);
  }

  // A failed report: the device is not visible, the default check fails.
  programs_.set("report", "BlackHole 2ch:\n  Default Output Device: Yes\n");
  programs_.set("profiler.status", "3");
  expect_error(call("check_is_blackhole_default_output"), "system_profiler failed");
  expect_result(call("check_blackhole_device_visible"), false);
}

TEST_F(DriverCommands, InstallAndDeclinedPrompt) {
  start(programs_.path_value());
  testing::put_package(resources_);
  programs_.set("report", "Speakers:\n");

  // Installed, but the device does not show.
  expect_error(call("check_and_install_audio_driver"),
               "Installed successfully, but BlackHole device is not visible. Please reboot macOS.");
  EXPECT_EQ(programs_.read("script"),
            "do shell script \"installer -pkg '" + package_path() + "' -target /; " +
                testing::kRestartTail +
                "\" with prompt \"Velmora投屏 想要安装音频驱动\" with administrator privileges");

  // Installed and visible afterwards.
  programs_.set("report.after", "BlackHole 2ch:\n");
  expect_result(call("reinstall_audio_driver"), nullptr);

  // Declined.
  programs_.set("osascript.status", "1");
  programs_.set("osascript.err", "execution error: User canceled. (-128)");
  auto declined = call("reinstall_audio_driver");
  expect_error(declined,
               "Installation failed or cancelled: execution error: User canceled. (-128)");
  EXPECT_NE(declined["error"].get<std::string>().find("cancelled"), std::string::npos);

  harness_.reset();
  const std::string log = harness_log();
  const auto requested = log.find("[AudioDriver] Driver install requested.\n");
  const auto path = log.find("[AudioDriver] Installer path: " + package_path() + "\n", requested);
  const auto success = log.find("[AudioDriver] Installation successful.\n", path);
  const auto failed = log.find(
      "[AudioDriver] Installation failed: execution error: User canceled. (-128)\n", success);
  EXPECT_NE(requested, std::string::npos) << log;
  EXPECT_NE(path, std::string::npos) << log;
  EXPECT_NE(success, std::string::npos) << log;
  EXPECT_NE(failed, std::string::npos) << log;
}

TEST_F(DriverCommands, InstallLineQuotesThePackagePath) {
  // A quote, double quotes and a backslash in the resource folder's name.
  resources_ = programs_.dir() / "it's \"a\"\\b";
  fs::create_directories(resources_);
  testing::put_package(resources_);
  start(programs_.path_value());
  programs_.set("report.after", "BlackHole 2ch:\n");
  expect_result(call("reinstall_audio_driver"), nullptr);
  EXPECT_EQ(programs_.read("script"),
            "do shell script \"installer -pkg '" + programs_.dir().string() +
                "/it'\\\\''s \\\"a\\\"\\\\b/resources/drivers/BlackHole2ch.pkg' -target /; " +
                testing::kRestartTail +
                "\" with prompt \"Velmora投屏 想要安装音频驱动\" with administrator privileges");
}

TEST_F(DriverCommands, Uninstall) {
  start(programs_.path_value());
  expect_result(call("uninstall_audio_driver"), true);
  EXPECT_EQ(programs_.read("script"),
            std::string("do shell script \"pkgutil --forget audio.existential.BlackHole2ch "
                        ">/dev/null 2>&1 || true; rm -rf "
                        "/Library/Audio/Plug-Ins/HAL/BlackHole2ch.driver; ") +
                testing::kRestartTail +
                "\" with prompt \"Velmora投屏 想要删除音频驱动\" with administrator privileges");
  programs_.set("osascript.status", "1");
  programs_.set("osascript.err", "User canceled.");
  expect_error(call("uninstall_audio_driver"), "Uninstall failed or cancelled: User canceled.");
}

}  // namespace
}  // namespace velmora::audio_driver
