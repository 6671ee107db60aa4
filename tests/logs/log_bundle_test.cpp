#include <set>

#include <gtest/gtest.h>

#include "app/session_id.h"
#include "fakes/captured_log.h"
#include "fakes/temp_folder.h"
#include "logs/log_bundle.h"
#include "logs/zip_tools.h"

namespace velmora::logs {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempFolder;

constexpr std::time_t kPackTime = 1741083072;  // 2025-03-04 10:11:12 UTC

class LogBundleTest : public ::testing::Test {
protected:
  void SetUp() override {
    logs_ = out_.path() / "logs";
    fs::create_directories(logs_);
    deps_.log_dir = [this] {
      return diagnostics::PathResult(logs_);
    };
    deps_.write_debug_session_summary = [this]() -> StepResult {
      write(logs_ / "debug_session_latest.json", "{\"fresh\":true}");
      return {};
    };
    deps_.write_rtsp_snapshot = [](const fs::path& p) -> StepResult {
      write(p, "{\"rtsp\":1}");
      return {};
    };
    deps_.write_native_webrtc_snapshot = [](const fs::path& p) -> StepResult {
      write(p, "{\"webrtc\":1}");
      return {};
    };
    deps_.now_utc = [] {
      return kPackTime;
    };
  }

  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  std::set<std::string> names(const fs::path& zip) {
    std::set<std::string> out;
    for (const auto& row : testing::list_zip(zip)) {
      out.insert(row.name);
    }
    return out;
  }

  TempFolder out_;
  fs::path logs_;
  BundleDeps deps_;
};

TEST_F(LogBundleTest, ExportPacksTheFolderRootWithRefreshedFilesAndReveals) {
  write(logs_ / "velmoracast.log", std::string(100'000, 'l'));
  write(logs_ / "runtime_state.json", "{}");
  fs::create_directories(logs_ / "sub");
  write(logs_ / "sub" / "hidden.log", "no");
  std::vector<std::string> revealed;
  const std::string save = (out_.path() / "new" / "folder" / "bundle.zip").string();

  auto answer = export_logs(deps_, save, [&](const std::string& p) { revealed.push_back(p); });
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, save);
  EXPECT_EQ(revealed, std::vector<std::string>{save});
  ASSERT_TRUE(testing::zip_is_valid(save));
  EXPECT_EQ(names(save), (std::set<std::string>{
                             "velmoracast.log", "runtime_state.json", "debug_session_latest.json",
                             "rtsp_debug_snapshot.json", "native_webrtc_debug_snapshot.json"}));
  for (const auto& row : testing::list_zip(save)) {
    EXPECT_EQ(row.method, "defN") << row.name;
    EXPECT_EQ(row.mode, "-rwxr-xr-x") << row.name;
    EXPECT_EQ(row.stamp, "20250304.101112") << row.name;
  }
  EXPECT_EQ(testing::zip_member(save, "debug_session_latest.json"), "{\"fresh\":true}");
  EXPECT_EQ(testing::zip_member(save, "velmoracast.log"), std::string(100'000, 'l'));
}

TEST_F(LogBundleTest, MissingLogFolderCreatesNoFile) {
  fs::remove_all(logs_);
  const auto save = out_.path() / "x.zip";
  bool revealed = false;
  auto answer = export_logs(deps_, save.string(), [&](const std::string&) { revealed = true; });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Log directory does not exist");
  EXPECT_FALSE(fs::exists(save));
  EXPECT_FALSE(revealed);
}

TEST_F(LogBundleTest, RefreshFailuresOnlyWarnAndKeepThePreviousCopy) {
  velmora::testing::CapturedLog log;
  write(logs_ / "debug_session_latest.json", "{\"previous\":true}");
  deps_.write_debug_session_summary = []() -> StepResult {
    return std::unexpected(std::string("disk full"));
  };
  deps_.write_rtsp_snapshot = [](const fs::path&) -> StepResult {
    return std::unexpected(std::string("no rtsp"));
  };
  const auto save = out_.path() / "b.zip";
  ASSERT_TRUE(build_logs_zip(deps_, save.string()));
  EXPECT_EQ(testing::zip_member(save, "debug_session_latest.json"), "{\"previous\":true}");
  const std::string tag = "[Debug Export][session:" + app::format_file_stamp() + "] ";
  EXPECT_EQ(log.find("debug session summary"),
            "warning|" + tag + "Failed to write debug session summary: disk full");
  EXPECT_EQ(log.find("RTSP"),
            "warning|" + tag + "Failed to export RTSP debug snapshot into log dir: no rtsp");
}

TEST_F(LogBundleTest, CancelBetweenEntriesLeavesAValidPartialArchive) {
  for (int i = 0; i < 5; ++i) {
    write(logs_ / ("f" + std::to_string(i) + ".log"), "data " + std::to_string(i));
  }
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> packed;
  deps_.on_entry_packed = [&](const std::string& name) {
    packed.push_back(name);
    if (packed.size() == 2) {
      cancel->store(true);
    }
  };
  const auto save = out_.path() / "partial.zip";
  auto built = build_logs_zip(deps_, save.string(), cancel);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "已取消上传日志");
  ASSERT_TRUE(testing::zip_is_valid(save));
  EXPECT_EQ(names(save), std::set<std::string>(packed.begin(), packed.end()));
  EXPECT_EQ(packed.size(), 2u);
}

TEST_F(LogBundleTest, FileTooLargeForTheZipEndsTheBundleWithoutIt) {
  for (int i = 0; i < 3; ++i) {
    write(logs_ / ("f" + std::to_string(i) + ".log"), "data " + std::to_string(i));
  }
  // Sparse: 4 GiB and one byte long, no disk used. It must be refused, not read in.
  const auto huge = logs_ / "huge.log";
  write(huge, "");
  fs::resize_file(huge, (std::uintmax_t{1} << 32) + 1);
  std::vector<std::string> packed;
  deps_.on_entry_packed = [&](const std::string& name) {
    packed.push_back(name);
  };
  const auto save = out_.path() / "big.zip";
  auto built = build_logs_zip(deps_, save.string());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "Failed to write to zip: \"huge.log\" does not fit: a ZIP without "
                           "ZIP64 holds at most 4 GiB");
  // The files listed before it are packed; with none, the archive is the bare end record.
  if (packed.empty()) {
    EXPECT_EQ(fs::file_size(save), 22u);
  } else {
    ASSERT_TRUE(testing::zip_is_valid(save));
  }
  EXPECT_EQ(names(save), std::set<std::string>(packed.begin(), packed.end()));
  EXPECT_EQ(names(save).count("huge.log"), 0u);
}

TEST_F(LogBundleTest, CancelBeforePackingCreatesNoFile) {
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  const auto save = out_.path() / "never.zip";
  auto built = build_logs_zip(deps_, save.string(), cancel);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "已取消上传日志");
  EXPECT_FALSE(fs::exists(save));
}

TEST_F(LogBundleTest, DestinationErrors) {
  write(out_.path() / "a_file", "x");
  auto parent = build_logs_zip(deps_, (out_.path() / "a_file" / "b.zip").string());
  ASSERT_FALSE(parent);
  EXPECT_TRUE(parent.error().starts_with("Failed to create zip parent dir: ")) << parent.error();

  fs::create_directories(out_.path() / "is_dir.zip");
  auto create = build_logs_zip(deps_, (out_.path() / "is_dir.zip").string());
  ASSERT_FALSE(create);
  EXPECT_EQ(create.error(), "Failed to create zip file: Is a directory (os error 21)");

  deps_.log_dir = [] {
    return diagnostics::PathResult(std::unexpected(std::string("no home")));
  };
  EXPECT_EQ(build_logs_zip(deps_, (out_.path() / "c.zip").string()).error(),
            "Failed to get log dir: no home");
}

}  // namespace
}  // namespace velmora::logs
