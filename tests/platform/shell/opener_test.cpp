// Child programs by argument list: start failures are reported, arguments are never parsed by a
// shell, and the opener's argument lists.
#include <fstream>

#include <gtest/gtest.h>

#include "platform/shell/opener.h"
#include "tests/platform/shell/env_guard.h"

namespace velmora::shell {
namespace {

TEST(Opener, MissingProgramFailsWithTheSystemMessage) {
  auto started = spawn_detached({"velmora-no-such-program-xyz"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "velmora-no-such-program-xyz: No such file or directory (os error 2)");
  EXPECT_FALSE(spawn_detached({}));
  EXPECT_FALSE(run_and_wait({"/nonexistent/prog"}));
}

TEST(Opener, RunAndWaitReportsTheStatus) {
  EXPECT_EQ(run_and_wait({"true"}), 0);
  EXPECT_EQ(run_and_wait({"false"}), 1);
}

TEST(Opener, ArgumentsReachTheChildUnchanged) {
  testing::TempHome home;
  auto out = home.dir() / "out.txt";
  // The argument holds shell syntax; with an argument list it is just text.
  std::string tricky = "a b & echo pwned | cat ^ %PATH% $(id) 'q' \"d\"";
  ASSERT_EQ(run_and_wait({"sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", tricky, out.string()}),
            0);
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, tricky);
}

TEST(Opener, DetachedChildRuns) {
  testing::TempHome home;
  auto marker = home.dir() / "ran";
  ASSERT_TRUE(spawn_detached({"touch", marker.string()}));
  // The detached child is not ours to wait for; poll for its effect with a bound.
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
    run_and_wait({"true"});
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(Opener, ArgumentLists) {
  EXPECT_EQ(open_url_argv("https://x.example/?a=1&b=2"),
            (std::vector<std::string>{"xdg-open", "https://x.example/?a=1&b=2"}));
  EXPECT_EQ(open_path_argv("/home/u/my video.mp4"),
            (std::vector<std::string>{"gio", "open", "/home/u/my video.mp4"}));
  auto reveal = reveal_path_argv("/home/u/a'b.mp4");
  EXPECT_EQ(reveal[0], "gdbus");
  EXPECT_EQ(reveal[9], "['file:///home/u/a%27b.mp4']");
  EXPECT_EQ(file_uri("/a b/ü"), "file:///a%20b/%C3%BC");
}

TEST(Opener, OnlyWebMailAndPhoneAddressesOpen) {
  EXPECT_TRUE(is_openable_url("https://example.com"));
  EXPECT_TRUE(is_openable_url("HTTP://example.com/x"));
  EXPECT_TRUE(is_openable_url("mailto:a@b.c"));
  EXPECT_TRUE(is_openable_url("tel:123"));
  EXPECT_FALSE(is_openable_url("https:"));
  EXPECT_FALSE(is_openable_url("file:///etc/passwd"));
  EXPECT_FALSE(is_openable_url("javascript:alert(1)"));
  EXPECT_FALSE(is_openable_url("--help"));
}

}  // namespace
}  // namespace velmora::shell
