// Page paths over a small tree with links in a private temporary folder: resolution, the scope
// check, NUL refusal, the regular-file reads with their limit, and the opens beneath a root.
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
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

// Both ways of opening beneath a folder: the kernel's one lookup and the walk kept for kernels
// without it. Nothing outside the folder is reached, whichever link or name stands in the way.
TEST_F(PagePathTree, OpensBeneathTheFolderAndNowhereElse) {
  using Open = std::expected<FileDescriptor, int> (*)(int, std::string_view, int, mode_t);
  const std::pair<const char*, Open> openers[] = {
      {"openat2",
       [](int dir, std::string_view rel, int flags, mode_t mode) {
         return open_beneath(dir, rel, flags, mode);
       }},
      {"walk", detail::open_beneath_by_walk},
  };

  struct Case {
    std::string relative;
    int flags;
    int error;  // 0: opens
  };

  const Case cases[] = {
      {"file", O_RDONLY, 0},
      {"", O_PATH | O_DIRECTORY, 0},  // the folder itself
      {"sub", O_PATH | O_DIRECTORY, 0},
      {"./sub/.", O_PATH, 0},
      {"rel", O_PATH, ELOOP},  // a link, even one that stays inside
      {"rel/x", O_RDONLY, ELOOP},
      {"self/file", O_RDONLY, ELOOP},
      {"out/secret", O_RDONLY, ELOOP},
      {"out", O_PATH | O_DIRECTORY, ELOOP},
      {"out", O_RDONLY | O_DIRECTORY, ELOOP},
      {"sub/deep/x", O_PATH, ELOOP},
      {"dangling", O_WRONLY | O_CREAT, ELOOP},  // the create would land outside
      {"../outside/secret", O_RDONLY, EXDEV},
      {"sub/../file", O_RDONLY, EXDEV},  // even one that stays below
      {"nothing", O_RDONLY, ENOENT},
      {"file/x", O_RDONLY, ENOTDIR},
  };
  FileDescriptor root(::open(at("root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(root.get(), 0);
  for (const auto& [name, open] : openers) {
    for (const auto& c : cases) {
      auto fd = open(root.get(), c.relative, c.flags, 0600);
      if (c.error == 0) {
        EXPECT_TRUE(fd.has_value()) << name << " " << c.relative << ": " << fd.error();
      } else {
        EXPECT_EQ(fd ? 0 : fd.error(), c.error) << name << " " << c.relative;
      }
    }
    EXPECT_FALSE(fs::exists(dir_ / "outside/new")) << name;
  }
  auto file = open_beneath(root.get(), "file", O_RDONLY);
  ASSERT_TRUE(file.has_value());
  char bytes[3] = {};
  EXPECT_EQ(::read(file->get(), bytes, sizeof bytes), 2);
  EXPECT_STREQ(bytes, "in");
}

// The check and the open are separate steps: a folder swapped for a link out between them fails
// the open, and the next placing sees the link and refuses the path.
TEST_F(PagePathTree, AFolderSwappedAfterTheCheckIsNotFollowed) {
  const std::vector<std::string> roots{at("root")};
  fs::create_directories(dir_ / "root/box");
  std::ofstream(dir_ / "root/box/secret") << "box";
  auto placed = place_in_scope(at("root/box/secret"), roots);
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(placed->root, at("root"));
  EXPECT_EQ(placed->relative, "box/secret");

  fs::rename(dir_ / "root/box", dir_ / "root/box.kept");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "root/box");
  FileDescriptor root(::open(placed->root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  auto fd = open_beneath(root.get(), placed->relative, O_RDONLY);
  ASSERT_FALSE(fd.has_value());
  EXPECT_EQ(fd.error(), ELOOP);

  auto again = open_in_scope(at("root/box/secret"), roots, O_RDONLY);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().forbidden);
  auto read = read_regular_file_in_scope(at("root/box/secret"), roots, 100);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, FileOpenFailure::forbidden);
  EXPECT_EQ(open_failure_text("p", read.error(), 100), "forbidden path: p");
  // A link that stays inside is followed by the placing, and the open takes its target.
  EXPECT_EQ(*read_regular_file_in_scope(at("root/rel/../file"), roots, 100), "in");
  EXPECT_EQ(*read_regular_file_in_scope(at("root/box.kept/secret"), roots, 100), "box");
}

TEST_F(PagePathTree, ParentsAndFoldersArePlacedBeneathTheirRoot) {
  const std::vector<std::string> roots{at("root")};
  auto entry = open_parent_in_scope(at("root/rel/new.txt"), roots);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->name, "new.txt");
  ASSERT_EQ(::mkdirat(entry->dir.get(), "made", 0700), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "root/sub/made"));
  // A trailing slash or "." names the folder itself; ".." the one it stands for.
  EXPECT_EQ(open_parent_in_scope(at("root/sub/made/"), roots)->name, "made");
  EXPECT_EQ(open_parent_in_scope(at("root/sub/made/.."), roots)->name, "sub");
  EXPECT_TRUE(open_parent_in_scope(at("root/out/x"), roots).error().forbidden);
  // The root's own parent lies outside it.
  EXPECT_TRUE(open_parent_in_scope(at("root"), roots).error().forbidden);

  ASSERT_TRUE(make_dirs_in_scope(at("root/a/b/c"), roots).has_value());
  EXPECT_TRUE(fs::is_directory(dir_ / "root/a/b/c"));
  EXPECT_TRUE(make_dirs_in_scope(at("root/a/b"), roots).has_value());  // there already
  EXPECT_TRUE(make_dirs_in_scope(at("root/rel/x/y"), roots).has_value());
  EXPECT_TRUE(fs::is_directory(dir_ / "root/sub/x/y"));
  EXPECT_TRUE(make_dirs_in_scope(at("root/out/made"), roots).error().forbidden);
  EXPECT_EQ(make_dirs_in_scope(at("root/file/x"), roots).error().error, ENOTDIR);
  EXPECT_FALSE(fs::exists(dir_ / "outside/made"));
}

}  // namespace
}  // namespace velmora::base
