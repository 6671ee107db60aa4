// What the velmora-file scheme serves, with the fs plugin's rules: no NUL (a decoded "%00"),
// the scope on the path with its links followed, regular files only.
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/shell/file_scheme.h"
#include "tests/platform/shell/env_guard.h"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

TEST(FileScheme, ServesRegularFilesInScopeOnly) {
  testing::TempHome home;
  const fs::path dir = fs::canonical(home.dir());
  const fs::path root = dir / "root";
  const fs::path outside = dir / "outside";
  fs::create_directories(root);
  fs::create_directories(outside);
  std::ofstream(root / "dot.png") << "png!";
  std::ofstream(outside / "secret.png") << "secret";
  fs::create_directory_symlink(outside, root / "out");
  fs::create_symlink("/dev/zero", root / "zero.png");
  ASSERT_EQ(::mkfifo((root / "pipe.png").c_str(), 0600), 0);
  const std::vector<std::string> roots{root.string()};

  auto served = open_file_scheme_path((root / "dot.png").string(), roots);
  ASSERT_TRUE(served.has_value()) << served.error();
  EXPECT_EQ(served->size, 4u);
  char buf[8] = {};
  EXPECT_EQ(::read(served->fd.get(), buf, sizeof buf), 4);

  struct Case {
    std::string path;
    std::string error;
  };

  const std::string sneaky =
      (root / "../outside/secret.png").string() + std::string(1, '\0') + "/../../root/dot.png";
  const Case cases[] = {
      {sneaky, "invalid path: a path must not hold a NUL byte"},
      {(root / "out/secret.png").string(), "forbidden path: " + (root / "out/secret.png").string()},
      {(root / "../outside/secret.png").string(),
       "forbidden path: " + (root / "../outside/secret.png").string()},
      {(root / "pipe.png").string(), "not a regular file: " + (root / "pipe.png").string()},
      {(root / "zero.png").string(), "forbidden path: " + (root / "zero.png").string()},
      {(root / "none.png").string(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto refused = open_file_scheme_path(c.path, roots);
    ASSERT_FALSE(refused.has_value()) << c.path;
    EXPECT_EQ(refused.error(), c.error);
  }
}

}  // namespace
}  // namespace velmora::shell
