#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fakes/captured_log.h"
#include "fakes/temp_folder.h"
#include "local_files/cancel_slot.h"
#include "local_files/file_commands.h"
#include "local_files/local_files_commands.h"

namespace velmora::local_files {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempFolder;

struct RecordingLauncher {
  std::vector<std::vector<std::string>> calls;
  bool fail = false;

  app::Launcher launcher() {
    return [this](const std::vector<std::string>& argv) -> std::expected<void, std::string> {
      calls.push_back(argv);
      if (fail) {
        return std::unexpected(std::string("gio: No such file or directory (os error 2)"));
      }
      return {};
    };
  }
};

TEST(StripVerbatimPrefix, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(\\?\UNC\server\share\a.txt)", R"(\\server\share\a.txt)"},
      {R"(\\?\C:\a.txt)", R"(C:\a.txt)"},
      {R"(C:\a.txt)", R"(C:\a.txt)"},
      {R"(\\?)", R"(\\?)"},
      {"/home/u/a.txt", "/home/u/a.txt"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(strip_verbatim_prefix(in), out) << in;
  }
}

TEST(FileCommandErrors, Table) {
  TempFolder dir;
  auto file = dir.write("a.txt", "abc");
  fs::create_directories(dir.path() / "folder");
  const std::string missing = (dir.path() / "missing.txt").string();
  const std::string folder = (dir.path() / "folder").string();

  EXPECT_EQ(delete_local_file(missing).error(), "文件不存在");
  EXPECT_EQ(delete_local_file(folder).error(), "当前仅支持删除文件");
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_EQ(delete_local_file(" " + file.string()).error(), "文件不存在");  // not trimmed
  // A proc file is a regular file that not even root may unlink.
  EXPECT_EQ(delete_local_file("/proc/self/status").error(),
            "删除文件失败: Operation not permitted (os error 1)");
  EXPECT_TRUE(delete_local_file(file.string()));
  EXPECT_FALSE(fs::exists(file));

  EXPECT_EQ(read_local_file_bytes(missing).error(), "文件不存在");
  EXPECT_EQ(read_local_file_bytes(folder).error(), "文件不存在");
}

TEST(FileCommandErrors, NamesHoldingNulDoNotExist) {
  // The text before the NUL names a real file; the command must not reach it.
  TempFolder dir;
  auto file = dir.write("a.txt", "abc");
  const std::string nul = file.string() + std::string(1, '\0') + ".bak";
  RecordingLauncher launch;
  EXPECT_EQ(delete_local_file(nul).error(), "文件不存在");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(read_local_file_bytes(nul).error(), "文件不存在");
  EXPECT_EQ(reveal_file_in_explorer(launch.launcher(), nul).error(), "文件不存在");
  EXPECT_EQ(open_file_externally(launch.launcher(), nul).error(),
            "打开文件失败，ShellExecuteW 返回 2");
  EXPECT_TRUE(launch.calls.empty());
}

TEST(ReadLocalFileBytes, FiftyMebibyteLimit) {
  TempFolder dir;
  auto exact = dir.write("exact.bin", "");
  fs::resize_file(exact, kPreviewLimitBytes);
  auto over = dir.write("over.bin", "");
  fs::resize_file(over, kPreviewLimitBytes + 1);
  auto empty = dir.write("empty.bin", "");
  auto small = dir.write("small.bin", std::string("\x00\xff\x41", 3));

  auto whole = read_local_file_bytes(exact.string());
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), kPreviewLimitBytes);
  EXPECT_EQ(read_local_file_bytes(over.string()).error(), "文件过大，无法预览");
  EXPECT_EQ(bytes_json_array(*read_local_file_bytes(empty.string())), "[]");
  EXPECT_EQ(bytes_json_array(*read_local_file_bytes("  " + small.string() + "\n")), "[0,255,65]");
}

TEST(RevealFileInExplorer, RefusesFoldersAndMissingPathsAndRevealsFiles) {
  TempFolder dir;
  auto file = dir.write("bundle.zip", "z");
  fs::create_directories(dir.path() / "folder");
  velmora::testing::CapturedLog log;
  RecordingLauncher launch;

  const std::string folder = (dir.path() / "folder").string();
  EXPECT_EQ(reveal_file_in_explorer(launch.launcher(), folder).error(), "文件不存在");
  EXPECT_EQ(log.find("target missing"), "warning|[FileReveal] target missing path=" + folder);
  EXPECT_TRUE(launch.calls.empty());

  ASSERT_TRUE(reveal_file_in_explorer(launch.launcher(), "  " + file.string() + "\n"));
  ASSERT_EQ(launch.calls.size(), 1u);
  EXPECT_EQ(launch.calls[0], app::show_in_folder_argv(fs::canonical(file)));
  EXPECT_EQ(log.find("request path=" + file.string()),
            "info|[FileReveal] request path=" + file.string());
  EXPECT_FALSE(log.find("explorer path=" + fs::canonical(file).string()).empty());
}

TEST(OpenFolderAndSelect, NeverFailsAndWarnsWhenTheOpenerCannotStart) {
  velmora::testing::CapturedLog log;
  RecordingLauncher launch;
  launch.fail = true;
  open_folder_and_select(launch.launcher(), "/tmp/x.zip");
  EXPECT_EQ(launch.calls.size(), 1u);
  EXPECT_FALSE(log.find("[FileReveal] shell select failed").empty());
}

TEST(OpenFileExternally, MissingPathsAndStartFailures) {
  TempFolder dir;
  auto file = dir.write("v.mp4", "x");
  RecordingLauncher launch;
  EXPECT_EQ(open_file_externally(launch.launcher(), (dir.path() / "nope").string()).error(),
            "打开文件失败，ShellExecuteW 返回 2");
  EXPECT_TRUE(launch.calls.empty());
  ASSERT_TRUE(open_file_externally(launch.launcher(), " " + dir.path().string() + " "));
  ASSERT_TRUE(open_file_externally(launch.launcher(), file.string() + "\n"));
  ASSERT_EQ(launch.calls.size(), 2u);
  EXPECT_EQ(launch.calls[1], app::open_video_file_argv(fs::canonical(file)));
  launch.fail = true;
  EXPECT_EQ(open_file_externally(launch.launcher(), file.string()).error(),
            "打开文件失败，ShellExecuteW 返回 31");
}

TEST(ClipboardFilePaths, UriListParsingAndReaderOutcomes) {
  const std::string list = "# copied\r\nfile:///home/u/a%20b.txt\r\nfile://localhost/tmp/x\r\n"
                           "https://example.com/y\r\nfile://other/z\r\nfile:///home/u/a%20b.txt\r\n"
                           "file:///bad%zz\r\n";
  EXPECT_EQ(paths_from_uri_list(list),
            (std::vector<std::string>{"/home/u/a b.txt", "/tmp/x", "/home/u/a b.txt"}));

  auto text_only = read_clipboard_file_paths(
      [] { return std::expected<std::optional<std::string>, std::string>(std::nullopt); });
  ASSERT_TRUE(text_only);
  EXPECT_TRUE(text_only->empty());
  auto failed = read_clipboard_file_paths([] {
    return std::expected<std::optional<std::string>, std::string>(
        std::unexpected(std::string("no display")));
  });
  EXPECT_EQ(failed.error(), "读取剪贴板失败");
}

TEST(CancelTransfer, SetsOnlyThePresentFlag) {
  CancelSlot slot;
  ASSERT_TRUE(cancel_transfer(slot));  // nothing runs: nothing happens
  auto flag = std::make_shared<std::atomic<bool>>(false);
  **slot.lock() = flag;
  ASSERT_TRUE(cancel_transfer(slot));
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(slot.lock().value()->has_value());  // the transfer removes it, not the command
  // A cancel while nothing runs does not reach a transfer started later.
  slot.lock().value()->reset();
  ASSERT_TRUE(cancel_transfer(slot));
  auto later = std::make_shared<std::atomic<bool>>(false);
  **slot.lock() = later;
  EXPECT_FALSE(later->load());
}

TEST(CancelTranscode, SignalsOnceAndKeepsTheEntry) {
  app::TranscodeState state;
  int signals = 0;
  (*state.tasks.lock())->emplace("a", app::TranscodeTaskEntry{"a", [&signals] {
                                                                ++signals;
                                                              }});
  cancel_transcode_task(state, "unknown");
  EXPECT_EQ(signals, 0);
  cancel_transcode_task(state, "a");
  cancel_transcode_task(state, "a");
  EXPECT_EQ(signals, 1) << "the first cancel takes the sender";
  auto tasks = state.tasks.lock();
  ASSERT_TRUE(tasks.has_value());
  ASSERT_EQ((*tasks)->count("a"), 1u) << "the entry outlives the cancel";
  EXPECT_FALSE((*tasks)->at("a").cancel.has_value());
}

}  // namespace
}  // namespace velmora::local_files
