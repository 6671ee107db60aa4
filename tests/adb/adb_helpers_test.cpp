#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "adb/adb_helpers.h"

namespace velmora::adb {
namespace {

namespace fs = std::filesystem;

AdbEnvironment fixed_env(std::optional<std::string> path_value,
                         diagnostics::PathResult resources = fs::path("/opt/velmora")) {
  AdbEnvironment env;
  env.find_sidecar = [] {
    return fs::path("/opt/velmora/adb");
  };
  env.resource_dir = [resources] {
    return resources;
  };
  env.read_path_env = [path_value] {
    return path_value;
  };
  return env;
}

std::optional<std::string> child_path(const base::ProcessSpec& entry) {
  for (const auto& [name, value] : entry.env) {
    if (name == "PATH") {
      return value;
    }
  }
  return std::nullopt;
}

TEST(BuildAdbCommand, PutsTheBinariesFolderFirstWithNoEmptyElement) {
  struct Case {
    std::optional<std::string> old_path;
    std::string expected;
  };

  const Case cases[] = {
      {"/usr/bin:/bin", "/opt/velmora/binaries:/usr/bin:/bin"},
      {std::nullopt, "/opt/velmora/binaries"},
      {"", "/opt/velmora/binaries"},
      {":/usr/bin::/bin:", "/opt/velmora/binaries:/usr/bin:/bin"},
  };
  for (const auto& c : cases) {
    auto entry = build_adb_command(fixed_env(c.old_path));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->argv, std::vector<std::string>{"/opt/velmora/adb"});
    EXPECT_EQ(child_path(*entry), c.expected) << c.old_path.value_or("<unset>");
  }
}

TEST(BuildAdbCommand, KeepsTheInheritedPathWithoutAResourceFolder) {
  auto entry = build_adb_command(fixed_env("/usr/bin", std::unexpected(std::string("no"))));
  ASSERT_TRUE(entry);
  EXPECT_FALSE(child_path(*entry));
}

TEST(BuildAdbCommand, MissingProgramGivesTheFixedText) {
  AdbEnvironment env = fixed_env("/usr/bin");
  env.find_sidecar = []() -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("not here"));
  };
  auto entry = build_adb_command(env);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), "ADB sidecar binary is missing for the current platform");
}

TEST(BuildAdbCommand, TheChildSeesThePreparedPath) {
  // /bin/sh stands in for adb: it prints the PATH it was given.
  AdbEnvironment env = fixed_env("/usr/bin:/bin");
  env.find_sidecar = [] {
    return fs::path("/bin/sh");
  };
  auto entry = build_adb_command(env);
  ASSERT_TRUE(entry);
  entry->argv.insert(entry->argv.end(), {"-c", "printf %s \"$PATH\""});
  entry->stdout_mode = base::Stdio::capture;
  auto outcome = base::run(*entry);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->out, "/opt/velmora/binaries:/usr/bin:/bin");
}

TEST(DefaultAdbEnvironment, FindsTheShippedAdbBesideTheProgram) {
  fs::path dir = fs::temp_directory_path() / ("adb_env_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "adb") << "#!/bin/sh\n"; }
  fs::permissions(dir / "adb", fs::perms::owner_all);
  diagnostics::Context ctx;
  ctx.executable_path = [dir] {
    return dir / "velmoracast_desktop";
  };
  ctx.resource_dir = [dir] {
    return dir;
  };
  auto env = default_adb_environment(ctx);
  auto found = env.find_sidecar();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir / "adb");
  fs::remove_all(dir);
}

TEST(SummarizeAdbOutput, ShortensToOneLine) {
  struct Case {
    std::string in;
    std::string out;
  };

  const Case cases[] = {
      {"\r\n  \n ", "empty"},
      {"", "empty"},
      {"connected to 10.0.0.2:5555\r\n", "connected to 10.0.0.2:5555"},
      {"a\r\nb", "a  b"},
      {std::string(500, 'x'), std::string(220, 'x') + "..."},
      {std::string(220, 'y'), std::string(220, 'y')},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summarize_adb_output(c.in), c.out) << c.in;
  }
}

TEST(TruncateForLog, CutsAt300BytesOnACharacterBoundary) {
  EXPECT_EQ(truncate_for_log(std::string(301, 'a')), std::string(300, 'a') + "...");
  EXPECT_EQ(truncate_for_log("  " + std::string(300, 'b') + " \n"), std::string(300, 'b'));
  // 299 ASCII bytes then a three-byte character: the cut falls before it.
  std::string mixed = std::string(299, 'c') + "\xE4\xB8\xAD" + "tail";
  std::string cut = truncate_for_log(mixed);
  EXPECT_EQ(cut, std::string(299, 'c') + "...");
}

}  // namespace
}  // namespace velmora::adb
