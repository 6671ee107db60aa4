// Page paths over a small tree with links in a private temporary folder: resolution, the scope
// check, NUL refusal and the regular-file reads with their limit.
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/page_path.h"

namespace velmora::base {
namespace {

namespace fs = std::filesystem;

class PagePathTree : public ::testing::Test {
protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "velmora-page-path-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    // The temporary folder may itself be reached through a link.
    dir_ = fs::canonical(templ);
    fs::create_directories(dir_ / "root/sub");
    fs::create_directories(dir_ / "outside/deep");
    std::ofstream(dir_ / "root/file") << "in";
    std::ofstream(dir_ / "outside/secret") << "out";
    fs::create_directory_symlink("../outside", dir_ / "root/out");
    fs::create_directory_symlink("sub", dir_ / "root/rel");
    fs::create_directory_symlink(".", dir_ / "root/self");
    fs::create_symlink(dir_ / "outside/new", dir_ / "root/dangling");
    fs::create_symlink("loop2", dir_ / "root/loop1");
    fs::create_symlink("loop1", dir_ / "root/loop2");
    fs::create_directory_symlink(dir_ / "outside/deep", dir_ / "root/sub/deep");
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string at(const std::string& rest) const { return (dir_ / rest).string(); }

  fs::path dir_;
};

TEST_F(PagePathTree, ResolvesLinksWhereTheKernelMeetsThem) {
  struct Case {
    std::string path;
    std::string resolved;
  };

  const Case cases[] = {
      {"root/file", "root/file"},
      {"root/./sub/../file", "root/file"},
      {"root/rel/x/y", "root/sub/x/y"},  // below a link, not there yet
      {"root/out/secret", "outside/secret"},
      {"root/out/../root/file", "root/file"},  // ".." after the link: its target's parent
      {"root/self/self/file", "root/file"},
      {"root/dangling", "outside/new"},  // a create would follow it
      {"root/missing/../out/secret", "outside/secret"},
      {"root/sub/deep/../secret", "outside/secret"},
      {"root/missing/more/../../file", "root/file"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_page_path(at(c.path));
    ASSERT_TRUE(resolved.has_value()) << c.path;
    EXPECT_EQ(*resolved, dir_ / c.resolved) << c.path;
  }
  EXPECT_EQ(resolve_page_path(at("root/loop1/x")).error(), ELOOP);
  EXPECT_EQ(resolve_page_path("relative/a").error(), EINVAL);
  EXPECT_EQ(resolve_page_path("").error(), EINVAL);
  EXPECT_EQ(resolve_page_path(std::string("/tmp/a\0b", 8)).error(), EINVAL);
  EXPECT_EQ(*resolve_page_path("/../.."), fs::path("/"));
}

TEST_F(PagePathTree, ScopeHoldsOnTheResolvedPath) {
  const std::vector<std::string> roots{at("root"), at("root/rel/")};

  struct Case {
    std::string path;
    bool in_scope;
  };

  const Case cases[] = {
      {"root", true},  // listing the root itself is allowed
      {"root/file", true},
      {"root/rel/new/file", true},
      {"root/self/sub", true},
      {"root/out/secret", false},
      {"root/out/../root/file", true},
      {"root/dangling", false},
      {"root/sub/deep/x", false},
      {"root/missing/../out/secret", false},
      {"root/../outside/secret", false},
      {"root/loop1", false},
      {"rootx/file", false},
      {"outside", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_path_in_scope(at(c.path), roots), c.in_scope) << c.path;
  }
  // The NUL case of the fs plugin: the text past the NUL would bring the check back inside.
  std::string nul = at("root/../outside/x") + std::string(1, '\0') + "/../../root/y";
  EXPECT_TRUE(has_nul(nul));
  EXPECT_FALSE(is_path_in_scope(nul, roots));
  EXPECT_FALSE(has_nul(at("root/file")));
  // A root reached through a link is the folder it names.
  EXPECT_TRUE(is_path_in_scope(at("outside/secret"), {at("root/out")}));
}

TEST(PagePathScope, LexicalWhereNothingExists) {
  const std::vector<std::string> roots{"/nonexistent-velmora/u", "/nonexistent-velmora/t/"};
  EXPECT_TRUE(is_path_in_scope("/nonexistent-velmora/u/Videos/a.mp4", roots));
  EXPECT_TRUE(is_path_in_scope("/nonexistent-velmora/t/x", roots));
  EXPECT_TRUE(is_path_in_scope("/nonexistent-velmora/u", roots));
  EXPECT_FALSE(is_path_in_scope("/nonexistent-velmora/u/../v/a", roots));
  EXPECT_FALSE(is_path_in_scope("/nonexistent-velmora/user2/a", roots));
  EXPECT_FALSE(is_path_in_scope("/etc/passwd", roots));
  EXPECT_FALSE(is_path_in_scope("relative/a", roots));
  EXPECT_FALSE(is_path_in_scope("/nonexistent-velmora/u", {""}));
}

TEST_F(PagePathTree, RegularFilesOnlyWithinTheLimit) {
  std::ofstream(dir_ / "root/ten") << "0123456789";
  std::ofstream(dir_ / "root/empty");
  ASSERT_EQ(::mkfifo(at("root/fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "root/zero");

  struct Case {
    std::string path;
    std::uintmax_t limit;
    std::optional<std::string> bytes;
    FileOpenFailure kind = FileOpenFailure::missing;
    int error = 0;
  };

  const Case cases[] = {
      {"root/ten", 10, "0123456789"},  // exactly the limit is still read
      {"root/empty", 10, ""},
      {"root/rel/../ten", 100, "0123456789"},
      {"root/ten", 9, std::nullopt, FileOpenFailure::too_large, EFBIG},
      {"root/sub", 10, std::nullopt, FileOpenFailure::not_regular, EISDIR},
      {"root/fifo", 10, std::nullopt, FileOpenFailure::not_regular, 0},  // never waits
      {"root/zero", kPageReadLimitBytes, std::nullopt, FileOpenFailure::not_regular, 0},
      {"root/nothing", 10, std::nullopt, FileOpenFailure::missing, ENOENT},
      {"root/file/x", 10, std::nullopt, FileOpenFailure::missing, ENOTDIR},
      {"root/loop1", 10, std::nullopt, FileOpenFailure::missing, ELOOP},
  };
  for (const auto& c : cases) {
    auto read = read_regular_file(at(c.path), c.limit);
    if (c.bytes) {
      ASSERT_TRUE(read.has_value()) << c.path;
      EXPECT_EQ(*read, *c.bytes) << c.path;
    } else {
      ASSERT_FALSE(read.has_value()) << c.path;
      EXPECT_EQ(read.error().kind, c.kind) << c.path;
      EXPECT_EQ(read.error().error, c.error) << c.path;
    }
  }
  // The text before a NUL names a file; the whole text does not.
  auto nul = read_regular_file(at("root/ten") + std::string(1, '\0') + ".txt", 100);
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().kind, FileOpenFailure::missing);

  auto opened = open_regular_file(at("root/ten"), 100);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->size, 10u);

  struct stat st {};

  ASSERT_EQ(::fstat(opened->fd.get(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  int fd = opened->fd.release();
  EXPECT_EQ(opened->fd.get(), -1);
  EXPECT_EQ(::close(fd), 0);
}

}  // namespace
}  // namespace velmora::base
