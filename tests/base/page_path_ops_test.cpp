// The page's file operations on a folder descriptor, over a small tree with links to a folder
// beside it: what they write, copy, remove and list, and that nothing outside is touched.
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/page_path_ops.h"

namespace velmora::base {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class PageFolder : public ::testing::Test {
protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "velmora-page-ops-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = fs::canonical(templ);
    fs::create_directories(dir_ / "root/tree/deeper");
    fs::create_directories(dir_ / "outside/dir");
    std::ofstream(dir_ / "outside/secret") << "outside";
    std::ofstream(dir_ / "outside/dir/kept") << "kept";
    std::ofstream(dir_ / "root/tree/deeper/leaf") << "leaf";
    fs::create_directory_symlink(dir_ / "outside/dir", dir_ / "root/tree/out");
    fs::create_symlink(dir_ / "outside/secret", dir_ / "root/link");
    root_ = FileDescriptor(::open((dir_ / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(root_.get(), 0);
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::size_t entries_in_root() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_ / "root"), fs::directory_iterator()));
  }

  fs::path dir_;
  FileDescriptor root_;
};

TEST_F(PageFolder, WritesReplaceTheNameAndNeverFollowIt) {
  const auto before = entries_in_root();
  ASSERT_TRUE(write_file_at(root_.get(), "new.txt", "hello").has_value());
  EXPECT_EQ(text_of(dir_ / "root/new.txt"), "hello");
  ASSERT_TRUE(write_file_at(root_.get(), "new.txt", "again").has_value());
  EXPECT_EQ(text_of(dir_ / "root/new.txt"), "again");
  // The link itself is replaced; the file it named keeps its bytes.
  ASSERT_TRUE(write_file_at(root_.get(), "link", "mine").has_value());
  EXPECT_FALSE(fs::is_symlink(dir_ / "root/link"));
  EXPECT_EQ(text_of(dir_ / "root/link"), "mine");
  EXPECT_EQ(text_of(dir_ / "outside/secret"), "outside");

  struct stat st {};

  ASSERT_EQ(::stat((dir_ / "root/new.txt").c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // A failed write leaves no temporary behind and the old file as it was.
  EXPECT_EQ(write_file_at(root_.get(), "tree", "x").error(), EISDIR);
  for (const char* bad : {"", ".", "..", "a/b"}) {
    EXPECT_EQ(write_file_at(root_.get(), bad, "x").error(), EINVAL) << bad;
  }
  EXPECT_EQ(entries_in_root(), before + 1);

  FileDescriptor from(::open((dir_ / "root/new.txt").c_str(), O_RDONLY | O_CLOEXEC));
  ::fchmod(from.get(), 0640);
  ASSERT_TRUE(copy_file_at(from.get(), root_.get(), "copy.txt").has_value());
  EXPECT_EQ(text_of(dir_ / "root/copy.txt"), "again");
  ASSERT_EQ(::stat((dir_ / "root/copy.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(PageFolder, RemovalsTakeLinksNotWhatTheyName) {
  // Without `recursive`: a link, a file and an empty folder go; a full folder stays.
  EXPECT_EQ(remove_at(root_.get(), "tree", false).error(), ENOTEMPTY);
  ASSERT_TRUE(remove_at(root_.get(), "link", false).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "root/link")));
  EXPECT_TRUE(fs::exists(dir_ / "outside/secret"));
  EXPECT_TRUE(remove_at(root_.get(), "missing", false).has_value());
  fs::create_directory(dir_ / "root/empty");
  ASSERT_TRUE(remove_at(root_.get(), "empty", false).has_value());
  EXPECT_FALSE(fs::exists(dir_ / "root/empty"));

  // The tree holds a link to a folder outside: the link goes, the folder's files stay.
  ASSERT_TRUE(remove_at(root_.get(), "tree", true).has_value());
  EXPECT_FALSE(fs::exists(dir_ / "root/tree"));
  EXPECT_EQ(text_of(dir_ / "outside/dir/kept"), "kept");
  EXPECT_TRUE(remove_at(root_.get(), "tree", true).has_value());
}

TEST_F(PageFolder, ListingsSayWhatEachEntryIs) {
  std::ofstream(dir_ / "root/plain") << "p";
  auto listed = list_folder(root_.get());
  ASSERT_TRUE(listed.has_value());
  std::map<std::string, FolderEntry> by_name;
  for (auto& entry : *listed) {
    by_name[entry.name] = entry;
  }
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_TRUE(by_name["tree"].is_directory);
  EXPECT_FALSE(by_name["tree"].is_symlink);
  EXPECT_TRUE(by_name["plain"].is_file);
  EXPECT_TRUE(by_name["link"].is_symlink);
  EXPECT_TRUE(by_name["link"].is_file);  // the type of what it names
}

}  // namespace
}  // namespace velmora::base
