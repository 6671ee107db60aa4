#include <gtest/gtest.h>

#include "app/file_actions.h"

namespace velmora::app {
namespace {

struct Recorder {
  std::vector<std::vector<std::string>> calls;
  std::expected<void, std::string> answer;

  Launcher launcher() {
    return [this](const std::vector<std::string>& argv) {
      calls.push_back(argv);
      return answer;
    };
  }
};

struct PathCase {
  const char* path;
  const char* uri;
};

const PathCase kPaths[] = {
    {"/videos/my film.mp4", "file:///videos/my%20film.mp4"},
    {"/videos/it's \"here\".mp4", "file:///videos/it%27s%20%22here%22.mp4"},
    {"/videos/a&b|c^d%e.mp4", "file:///videos/a%26b%7Cc%5Ed%25e.mp4"},
    {"/videos/$(rm -rf ~);x.mkv", "file:///videos/%24%28rm%20-rf%20~%29%3Bx.mkv"},
};

TEST(FileActions, OpenPassesThePathAsOneAddressArgument) {
  for (const auto& c : kPaths) {
    Recorder r;
    ASSERT_TRUE(open_video_file(r.launcher(), c.path));
    ASSERT_TRUE(open_directory(r.launcher(), c.path));
    std::vector<std::string> expected{"gio", "open", c.uri};
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0], expected) << c.path;
    EXPECT_EQ(r.calls[1], expected) << c.path;
  }
}

TEST(FileActions, APathStartingWithADashNeverReadsAsAnOption) {
  Recorder r;
  ASSERT_TRUE(open_video_file(r.launcher(), "-rf.mp4"));
  ASSERT_EQ(r.calls.size(), 1u);
  const auto& arg = r.calls[0].back();
  EXPECT_TRUE(arg.starts_with("file:///")) << arg;
  EXPECT_TRUE(arg.ends_with("/-rf.mp4")) << arg;
}

TEST(FileActions, ShowInFolderAsksTheFileManagerToSelectTheFile) {
  for (const auto& c : kPaths) {
    Recorder r;
    ASSERT_TRUE(show_in_folder(r.launcher(), c.path));
    ASSERT_EQ(r.calls.size(), 1u);
    const auto& argv = r.calls[0];
    ASSERT_GE(argv.size(), 3u);
    EXPECT_EQ(argv[0], "gdbus");
    EXPECT_NE(std::find(argv.begin(), argv.end(), "org.freedesktop.FileManager1.ShowItems"),
              argv.end());
    // The one item, quoted as a GVariant string: the escaped address holds no quote to break out.
    EXPECT_NE(std::find(argv.begin(), argv.end(), "['" + std::string(c.uri) + "']"), argv.end())
        << c.path;
  }
}

TEST(FileActions, AStartFailureIsTheAnswerAndAMissingPathIsNot) {
  Recorder r;
  r.answer = std::unexpected(std::string("gio: No such file or directory (os error 2)"));
  auto failed = open_directory(r.launcher(), "/x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "gio: No such file or directory (os error 2)");
  Recorder ok;
  EXPECT_TRUE(open_directory(ok.launcher(), "/does/not/exist"));
  EXPECT_TRUE(open_directory(ok.launcher(), "/does/not/exist"));
  EXPECT_EQ(ok.calls.size(), 2u);  // every call starts a new child
}

}  // namespace
}  // namespace velmora::app
