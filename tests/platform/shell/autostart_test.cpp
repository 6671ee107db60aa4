// The XDG autostart entry in a temporary HOME: written with "--autostart", read, removed.
#include <fstream>

#include <gtest/gtest.h>

#include "platform/shell/autostart.h"
#include "tests/platform/shell/env_guard.h"

namespace velmora::shell {
namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  testing::TempHome home;
  const std::string id = "tv.zuno.velmora.cast.pc";
  auto file = home.dir() / ".config" / "autostart" / (id + ".desktop");
  EXPECT_EQ(autostart_is_enabled(id), false);
  ASSERT_TRUE(autostart_enable({id, "Velmora投屏", "/opt/velmora/velmoracast_desktop"}));
  ASSERT_TRUE(std::filesystem::exists(file));
  auto text = read(file);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  EXPECT_NE(text.find("Name=Velmora投屏\n"), std::string::npos);
  EXPECT_NE(text.find("Exec=\"/opt/velmora/velmoracast_desktop\" --autostart\n"),
            std::string::npos);
  EXPECT_EQ(autostart_is_enabled(id), true);
  // Enabling again rewrites it with the new program path.
  ASSERT_TRUE(autostart_enable({id, "Velmora投屏", "/usr/bin/velmoracast_desktop"}));
  EXPECT_NE(read(file).find("Exec=\"/usr/bin/velmoracast_desktop\" --autostart"),
            std::string::npos);
  ASSERT_TRUE(autostart_disable(id));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(autostart_is_enabled(id), false);
  EXPECT_TRUE(autostart_disable(id));  // nothing to remove is fine
}

TEST(Autostart, XdgConfigHomeWins) {
  testing::TempHome home;
  auto config = home.dir() / "cfg";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ASSERT_TRUE(autostart_enable({"x.y", "X", "/bin/true"}));
  EXPECT_TRUE(std::filesystem::exists(config / "autostart" / "x.y.desktop"));
}

TEST(Autostart, HiddenEntryCountsAsDisabled) {
  testing::TempHome home;
  ASSERT_TRUE(autostart_enable({"x.y", "X", "/bin/true"}));
  auto file = home.dir() / ".config" / "autostart" / "x.y.desktop";
  std::ofstream(file, std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(autostart_is_enabled("x.y"), false);
}

TEST(Autostart, ExecQuotesSpecialCharacters) {
  auto text = autostart_desktop_text({"x", "X", "/opt/my app/$bin\"q`%"});
  EXPECT_NE(text.find(R"(Exec="/opt/my app/\\$bin\\"q\\`%%" --autostart)"), std::string::npos)
      << text;
}

TEST(Autostart, NoHomeFails) {
  testing::TempHome home;
  ::unsetenv("HOME");
  EXPECT_FALSE(autostart_is_enabled("x"));
  EXPECT_FALSE(autostart_enable({"x", "X", "/bin/true"}));
}

}  // namespace
}  // namespace velmora::shell
