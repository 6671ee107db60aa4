#include <chrono>
#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <sys/stat.h>

#include "app/log_sinks.h"
#include "ipc/ipc.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
public:
  TempDir() {
    char tmpl[] = "/tmp/velmora-log-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }

  ~TempDir() { fs::remove_all(path_); }

  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

void write_bytes(const fs::path& path, std::size_t size, char fill = 'x') {
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

WallClock fixed_clock(std::chrono::system_clock::time_point t) {
  return [t] {
    return t;
  };
}

TEST(LogLine, HasTheFixedLayout) {
  auto when = local_time(2025, 3, 1, 14, 5, 9) + 42ms;
  EXPECT_EQ(format_log_line(when, spdlog::level::warn, "velmoracast_desktop::rtsp", "hello"),
            "[2025-03-01][14:05:09][WARN][velmoracast_desktop::rtsp] hello\n");

  struct Case {
    spdlog::level::level_enum level;
    const char* text;
    int number;
  };

  for (auto c : {Case{spdlog::level::trace, "TRACE", 1}, Case{spdlog::level::debug, "DEBUG", 2},
                 Case{spdlog::level::info, "INFO", 3}, Case{spdlog::level::warn, "WARN", 4},
                 Case{spdlog::level::err, "ERROR", 5}, Case{spdlog::level::critical, "ERROR", 5}}) {
    EXPECT_EQ(level_text(c.level), c.text);
    EXPECT_EQ(level_number(c.level), c.number);
  }
}

TEST(LogRotation, FileAtTheLimitIsRotatedBeforeTheFirstLine) {
  TempDir dir;
  write_bytes(dir.path() / "app.log", kMaxLogFileBytes);
  auto log = RotatingLogFile::open(dir.path(), "app", fixed_clock(local_time(2025, 1, 2, 3, 4, 5)));
  ASSERT_TRUE(log) << log.error();
  (*log)->write("first\n");
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"app.log", "app_2025-01-02_03-04-05.log"}));
  EXPECT_EQ(fs::file_size(dir.path() / "app.log"), 6u);
  EXPECT_EQ(fs::file_size(dir.path() / "app_2025-01-02_03-04-05.log"), kMaxLogFileBytes);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};

  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Log lines hold session data: owner-only files in an owner-only folder, an older wider file
// included, before and after a rotation.
TEST(LogRotation, FilesAreOwnerOnlyThroughRotation) {
  TempDir dir;
  const fs::path folder = dir.path() / "new" / "logs";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  write_bytes(folder / "app.log", kMaxLogFileBytes - 10);
  ::chmod((folder / "app.log").c_str(), 0644);
  auto log = RotatingLogFile::open(dir.path() / "fresh", "app");
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(mode_of(dir.path() / "fresh"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "fresh" / "app.log"), 0600u);

  auto old = RotatingLogFile::open(folder, "app", fixed_clock(local_time(2025, 1, 2, 3, 4, 5)));
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(mode_of(folder / "app.log"), 0600u);
  (*old)->write("a line that crosses the limit\n");
  EXPECT_EQ(mode_of(folder / "app.log"), 0600u);
  EXPECT_EQ(mode_of(folder / "app_2025-01-02_03-04-05.log"), 0600u);
}

TEST(LogRotation, FileJustBelowTheLimitKeepsLinesUntilTheyWouldCrossIt) {
  TempDir dir;
  write_bytes(dir.path() / "app.log", kMaxLogFileBytes - 4);
  auto log = RotatingLogFile::open(dir.path(), "app", fixed_clock(local_time(2025, 1, 2, 3, 4, 5)));
  ASSERT_TRUE(log);
  (*log)->write("abc\n");  // exactly reaches the limit: no rotation
  EXPECT_EQ(names_in(dir.path()).size(), 1u);
  (*log)->write("d\n");
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
  EXPECT_EQ(fs::file_size(dir.path() / "app.log"), 2u);
}

TEST(LogRotation, EmptyFileIsNeverRotatedEvenForAHugeRecord) {
  TempDir dir;
  write_bytes(dir.path() / "app.log", 0);
  auto log = RotatingLogFile::open(dir.path(), "app");
  ASSERT_TRUE(log);
  (*log)->write(std::string(kMaxLogFileBytes + 10, 'y'));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"app.log"}));
  EXPECT_EQ(fs::file_size(dir.path() / "app.log"), kMaxLogFileBytes + 10);
}

TEST(LogRotation, OpeningPrunesDatedFilesToTheThreeNewest) {
  TempDir dir;
  for (const char* stamp : {"2024-01-01_00-00-00", "2024-01-03_00-00-00", "2024-01-02_00-00-00",
                            "2024-01-05_00-00-00", "2024-01-04_00-00-00"}) {
    write_bytes(dir.path() / ("app_" + std::string(stamp) + ".log"), 10);
  }
  write_bytes(dir.path() / "other_2020-01-01_00-00-00.log", 1);
  write_bytes(dir.path() / "app_2020-01-01_00-00-00.log.bak", 1);
  auto log = RotatingLogFile::open(dir.path(), "app");
  ASSERT_TRUE(log);
  EXPECT_EQ(
      names_in(dir.path()),
      (std::set<std::string>{"app.log", "app_2024-01-03_00-00-00.log",
                             "app_2024-01-04_00-00-00.log", "app_2024-01-05_00-00-00.log",
                             "other_2020-01-01_00-00-00.log", "app_2020-01-01_00-00-00.log.bak"}));
}

TEST(LogRotation, NameClashKeepsTheEarlierFileAsBak) {
  TempDir dir;
  auto stamp = local_time(2025, 6, 7, 8, 9, 10);
  write_bytes(dir.path() / "app_2025-06-07_08-09-10.log", 3, 'o');
  write_bytes(dir.path() / "app.log", kMaxLogFileBytes, 'n');
  auto log = RotatingLogFile::open(dir.path(), "app", fixed_clock(stamp));
  ASSERT_TRUE(log);
  EXPECT_EQ(fs::file_size(dir.path() / "app_2025-06-07_08-09-10.log.bak"), 3u);
  EXPECT_EQ(fs::file_size(dir.path() / "app_2025-06-07_08-09-10.log"), kMaxLogFileBytes);
}

TEST(LogRotation, ManyRotationsLeaveAtMostThreeDatedFiles) {
  TempDir dir;
  auto t = local_time(2025, 1, 1, 0, 0, 0);
  auto log = RotatingLogFile::open(dir.path(), "app", [&t] { return t; });
  ASSERT_TRUE(log);
  const std::string chunk(kMaxLogFileBytes / 2 + 1, 'z');
  for (int i = 0; i < 12; ++i) {
    t += 1s;
    (*log)->write(chunk);
  }
  auto names = names_in(dir.path());
  EXPECT_EQ(names.size(), 4u);
  EXPECT_TRUE(names.count("app.log"));
  // The newest ones survive.
  EXPECT_TRUE(names.count("app_2025-01-01_00-00-12.log"));
}

TEST(LogSinks, SmokeTestSwitchLeavesOnlyTheFile) {
  struct Case {
    const char* value;
    bool on;
  };

  for (auto c : {Case{nullptr, false}, Case{"1", true}, Case{"", false}, Case{"0", false},
                 Case{"true", false}, Case{" 1", false}}) {
    EXPECT_EQ(rtsp_smoke_test_switch(c.value), c.on) << (c.value ? c.value : "(unset)");
  }
  TempDir dir;
  auto file_only = make_log_sinks(dir.path(), "app", true);
  ASSERT_TRUE(file_only);
  EXPECT_EQ(file_only->size(), 1u);
  auto all = make_log_sinks(dir.path(), "app", false);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
}

TEST(LogSinks, EachRecordBecomesALogEventAndAFileLine) {
  TempDir dir;
  std::vector<std::pair<std::string, json::Value>> events;
  ipc::set_event_sink([&](const std::string& name, const json::Value& payload) {
    events.emplace_back(name, payload);
  });
  {
    auto sinks = make_log_sinks(dir.path(), "app", false);
    ASSERT_TRUE(sinks);
    spdlog::logger logger("velmoracast_desktop::test", sinks->begin(), sinks->end());
    logger.set_level(spdlog::level::debug);
    logger.debug("started {}", 1);
    logger.trace("dropped");
    logger.flush();
  }
  ipc::set_event_sink(nullptr);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "log://log");
  EXPECT_EQ(events[0].second["level"], 2);
  std::string message = events[0].second["message"];
  EXPECT_TRUE(std::regex_match(
      message,
      std::regex(
          R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[DEBUG\]\[velmoracast_desktop::test\] started 1)")))
      << message;
  std::ifstream in(dir.path() / "app.log");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, message);
}

}  // namespace
}  // namespace velmora::app
