// The roads that need the driver's bundle folder present, which the harness's fixed folder cannot
// give: repair, reinstalling over a present driver, and a removal that leaves the folder behind.
// The scripted programs are first on this process's PATH.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "audio_driver/audio_driver.h"
#include "tests/audio_driver/scripted_programs.h"

namespace velmora::audio_driver {
namespace {

using testing::ScriptedPrograms;

class DriverPresent : public ::testing::Test {
protected:
  void SetUp() override {
    const char* old = std::getenv("PATH");
    old_path_ = old != nullptr ? old : "";
    ::setenv("PATH", programs_.path_value().c_str(), 1);
    std::filesystem::create_directories(programs_.dir() / "BlackHole2ch.driver");
    places_.bundle = programs_.dir() / "BlackHole2ch.driver";
    places_.resource_dir = [dir = programs_.dir() / "app"] {
      return std::expected<std::filesystem::path, std::string>(dir);
    };
    places_.project_dir = programs_.dir() / "project";
  }

  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  ScriptedPrograms programs_;
  DriverPlaces places_;
  std::string old_path_;
};

TEST_F(DriverPresent, RepairRestartsAudioOnlyWhenTheDeviceIsMissing) {
  const std::string restart_line = std::string("do shell script \"") + testing::kRestartTail +
                                   "\" with administrator privileges";

  struct Case {
    const char* name;
    const char* report;        // before the restart
    const char* report_after;  // after a successful restart; nullptr keeps the report
    const char* script_status;
    const char* script_err;
    std::optional<std::string> error;
    bool restarted;
  };

  const Case cases[] = {
      {"visible", "BlackHole 2ch:\n", nullptr, "0", "", std::nullopt, false},
      {"appears after restart", "Speakers:\n", "BlackHole 2ch:\n", "0", "", std::nullopt, true},
      {"still missing", "Speakers:\n", nullptr, "0", "",
       "BlackHole driver exists but audio device is not visible. Please reboot macOS.", true},
      {"restart declined", "Speakers:\n", "BlackHole 2ch:\n", "1", "User canceled. (-128)",
       "Failed to restart coreaudiod: User canceled. (-128)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    programs_.set("report", c.report);
    programs_.remove("report.after");
    if (c.report_after != nullptr) {
      programs_.set("report.after", c.report_after);
    }
    programs_.set("osascript.status", c.script_status);
    programs_.set("osascript.err", c.script_err);
    programs_.remove("osascript.calls");
    programs_.remove("script");

    auto done = install_audio_driver(places_, false);
    if (c.error) {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error(), *c.error);
    } else {
      EXPECT_TRUE(done.has_value()) << done.error();
    }
    EXPECT_EQ(programs_.has("osascript.calls"), c.restarted);
    if (c.restarted) {
      EXPECT_EQ(programs_.read("script"), restart_line);
    }
  }
}

TEST_F(DriverPresent, ReinstallInstallsOverAPresentDriver) {
  programs_.set("report", "BlackHole 2ch:\n");
  const auto package = testing::put_package(programs_.dir() / "app");
  auto done = install_audio_driver(places_, true);
  EXPECT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(programs_.read("script").starts_with("do shell script \"installer -pkg '" +
                                                   package.string() + "' -target /;"));
}

TEST_F(DriverPresent, RemovalThatLeavesTheFolderFails) {
  auto done = uninstall_audio_driver(places_);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "Uninstall completed, but driver directory still exists.");
  EXPECT_TRUE(programs_.read("script").find(
                  "rm -rf /Library/Audio/Plug-Ins/HAL/BlackHole2ch.driver;") != std::string::npos);
}

}  // namespace
}  // namespace velmora::audio_driver
