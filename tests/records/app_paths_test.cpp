// Owner-only files and folders, the narrowing of what earlier versions left wider, and the
// removal of temporaries a killed atomic write left behind.
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "records/app_paths.h"

namespace velmora::paths {
namespace {

namespace fs = std::filesystem;

class PrivateFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "velmora_paths_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    old_mask_ = ::umask(022);  // the common default, so "by the umask" means 0644 and 0755
  }

  void TearDown() override {
    ::umask(old_mask_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static void write(const fs::path& p, const std::string& text, mode_t mode) {
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
  }

  static mode_t mode_of(const fs::path& p) {
    struct stat st {};

    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  fs::path dir_;
  mode_t old_mask_ = 022;
};

TEST_F(PrivateFilesTest, MakePrivateDirMakesEveryMissingFolder0700AndLeavesExistingOnes) {
  ::chmod(dir_.c_str(), 0755);
  const fs::path deep = dir_ / "a" / "b" / "c";
  EXPECT_FALSE(make_private_dir(deep));
  for (const auto& p : {dir_ / "a", dir_ / "a" / "b", deep}) {
    EXPECT_EQ(mode_of(p), 0700u) << p;
  }
  EXPECT_EQ(mode_of(dir_), 0755u);
  EXPECT_FALSE(make_private_dir(deep));  // already there

  write(dir_ / "file", "x", 0644);
  auto ec = make_private_dir(dir_ / "file" / "sub");
  EXPECT_EQ(ec, std::errc::not_a_directory);
  EXPECT_EQ(make_private_dir(dir_ / "file"), std::errc::not_a_directory);
}

TEST_F(PrivateFilesTest, NarrowingTightensOurTreeWithoutFollowingLinks) {
  const fs::path logs = dir_ / "logs";
  const fs::path outside = dir_ / "outside";
  fs::create_directories(logs / "gstreamer_dot" / "deeper");
  fs::create_directories(outside);
  ::chmod(logs.c_str(), 0755);
  ::chmod((logs / "gstreamer_dot").c_str(), 0775);
  ::chmod((logs / "gstreamer_dot" / "deeper").c_str(), 0777);
  write(logs / "old.log", "l", 0644);
  write(logs / "crash_latest.dmp", "d", 0666);
  write(logs / "script.sh", "s", 0755);
  write(logs / "read_only.json", "r", 0400);
  write(logs / "gstreamer_dot" / "graph.dot", "g", 0644);
  write(logs / "gstreamer_dot" / "deeper" / "x.dot", "x", 0604);
  write(outside / "target.txt", "t", 0644);
  ::chmod(outside.c_str(), 0755);
  fs::create_symlink(outside / "target.txt", logs / "link.log");
  fs::create_directory_symlink(outside, logs / "linked_folder");
  ASSERT_EQ(::mkfifo((logs / "pipe").c_str(), 0644), 0);

  narrow_private_tree(logs);

  struct Case {
    fs::path path;
    mode_t mode;
  };

  const Case cases[] = {
      {logs, 0700},
      {logs / "gstreamer_dot", 0700},
      {logs / "gstreamer_dot" / "deeper", 0700},
      {logs / "old.log", 0600},
      {logs / "crash_latest.dmp", 0600},
      {logs / "script.sh", 0600},
      {logs / "read_only.json", 0400},  // narrower already
      {logs / "gstreamer_dot" / "graph.dot", 0600},
      {logs / "gstreamer_dot" / "deeper" / "x.dot", 0600},
      {outside, 0755},  // links are not followed
      {outside / "target.txt", 0644},
      {logs / "pipe", 0644},  // regular files only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mode_of(c.path), c.mode) << c.path;
  }
}

TEST_F(PrivateFilesTest, NarrowingAMissingFolderOrALinkDoesNothing) {
  narrow_private_tree(dir_ / "missing");
  fs::create_directories(dir_ / "real");
  ::chmod((dir_ / "real").c_str(), 0755);
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  narrow_private_tree(dir_ / "link");
  EXPECT_EQ(mode_of(dir_ / "real"), 0755u);
}

TEST_F(PrivateFilesTest, OpenPrivateFileCreates0600AndNarrowsWhatIsThere) {
  struct Case {
    const char* name;
    PrivateOpen how;
    mode_t before;  // 0: absent
    bool opens;
    const char* content_after;
  };

  const Case cases[] = {
      {"new_append", PrivateOpen::append, 0, true, "+"},
      {"new_truncate", PrivateOpen::truncate, 0, true, "+"},
      {"new_exclusive", PrivateOpen::exclusive, 0, true, "+"},
      {"old_append", PrivateOpen::append, 0644, true, "old+"},
      {"old_truncate", PrivateOpen::truncate, 0666, true, "+"},
      {"old_exclusive", PrivateOpen::exclusive, 0644, false, "old"},
  };
  for (const auto& c : cases) {
    const fs::path p = dir_ / c.name;
    if (c.before != 0) {
      write(p, "old", c.before);
    }
    int fd = open_private_file(p, c.how);
    const int err = errno;
    EXPECT_EQ(fd >= 0, c.opens) << c.name;
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, "+", 1), 1);
      ::close(fd);
      EXPECT_EQ(mode_of(p), 0600u) << c.name;
    } else {
      EXPECT_EQ(err, EEXIST) << c.name;
      EXPECT_EQ(mode_of(p), c.before) << c.name;
    }
    std::ifstream in(p, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content_after) << c.name;
  }

  // A planted link is refused by the exclusive open, and its target left alone.
  write(dir_ / "target", "t", 0644);
  fs::create_symlink(dir_ / "target", dir_ / "planted");
  EXPECT_LT(open_private_file(dir_ / "planted", PrivateOpen::exclusive), 0);
  EXPECT_EQ(mode_of(dir_ / "target"), 0644u);
}

TEST_F(PrivateFilesTest, WritesKeepTheAccessAskedFor) {
  ASSERT_TRUE(write_file_atomic(dir_ / "shared.json", "{}"));
  EXPECT_EQ(mode_of(dir_ / "shared.json"), 0644u);
  write(dir_ / "report.json", "old", 0644);
  ASSERT_TRUE(write_file_atomic(dir_ / "report.json", "{}", FileAccess::owner_only));
  EXPECT_EQ(mode_of(dir_ / "report.json"), 0600u);

  write(dir_ / "view.txt", "old and longer", 0644);
  ASSERT_TRUE(write_private_file(dir_ / "view.txt", "new"));
  EXPECT_EQ(mode_of(dir_ / "view.txt"), 0600u);
  EXPECT_EQ(read_file(dir_ / "view.txt").value_or(""), "new");
  auto failed = write_private_file(dir_ / "missing" / "view.txt", "x");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("(os error 2)"), std::string::npos) << failed.error();
}

TEST_F(PrivateFilesTest, StaleTemporariesOfTheTargetAloneAreRemoved) {
  const fs::path store = dir_ / "store.json";
  write(store, "{}", 0644);
  const std::vector<std::string> stale = {".store.json.tmpAbC123", ".store.json.tmp000000"};
  const std::vector<std::string> kept = {
      ".store.json.tmpAbC12",    // not mkstemp's six characters
      ".store.json.tmpAbC1234",  //
      ".store.json.tmpAb-123",   //
      ".other.json.tmpAbC123",   // another file's
      "store.json.tmpAbC123",    // no leading dot
      ".store.json.tmpDir123",   // a folder
      ".store.json.tmpLnk123",   // a link, whose target stays too
      "store.json",
  };
  for (const auto& name : stale) {
    write(dir_ / name, "partial", 0600);
  }
  for (const auto& name : kept) {
    if (name == ".store.json.tmpDir123") {
      fs::create_directory(dir_ / name);
    } else if (name == ".store.json.tmpLnk123") {
      fs::create_symlink(dir_ / "target", dir_ / name);
    } else if (name != "store.json") {
      write(dir_ / name, "x", 0600);
    }
  }
  write(dir_ / "target", "t", 0600);

  remove_stale_atomic_temporaries(store);

  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) {
    left.insert(e.path().filename().string());
  }
  std::set<std::string> want(kept.begin(), kept.end());
  want.insert("target");
  EXPECT_EQ(left, want);
}

}  // namespace
}  // namespace velmora::paths
