#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

#include "app/session_id.h"
#include "fakes/captured_log.h"
#include "fakes/temp_folder.h"
#include "logs/log_history.h"

namespace velmora::logs {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempFolder;

std::string line(int n, const std::string& message = "") {
  char buf[64];
  std::snprintf(buf, sizeof buf, "[2025-03-04][10:11:%02d][INFO][velmoracast_desktop] ", n % 60);
  return buf + (message.empty() ? "entry " + std::to_string(n) : message) + "\n";
}

LogDirFn dir_of(const fs::path& path) {
  return [path] {
    return std::expected<fs::path, std::string>(path);
  };
}

void age(const fs::path& file, int seconds_ago) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

TEST(TakeBracketedField, TakesOnlyALeadingClosedField) {
  std::string_view text = "[a][b] rest";
  EXPECT_EQ(take_bracketed_field(text), "a");
  EXPECT_EQ(text, "[b] rest");
  std::string_view open = "[no close";
  EXPECT_FALSE(take_bracketed_field(open));
  EXPECT_EQ(open, "[no close");
  std::string_view late = " [x]";
  EXPECT_FALSE(take_bracketed_field(late));
  EXPECT_EQ(late, " [x]");
}

TEST(ParseLogText, HeadersContinuationsAndLineEnds) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> messages;
  };

  const Case cases[] = {
      {"continuation joins its header",
       "[2025-03-04][10:11:12][INFO][t] first\n  second line\n  third\n",
       {"first\nsecond line\n  third"}},
      {"crlf ends",
       "[2025-03-04][10:11:12][INFO][t] a\r\nmore\r\n[2025-03-04][10:11:13][WARN][t] b\r\n",
       {"a\nmore", "b"}},
      {"text before the first header is dropped",
       "junk\n[2025-03-04][10:11:12][INFO][t] x\n",
       {"x"}},
      {"three fields lose the entry and its continuation",
       "[2025-03-04][10:11:12][INFO] short header line\ncont\n",
       {}},
      {"blank between level and target", "[2025-03-04][10:11:12][INFO] [t] msg here ok\n", {}},
      {"blank between date and time is a continuation",
       "[2025-03-04][10:11:12][INFO][t] a\n[2025-03-04] [10:11:12][INFO][t] b\n",
       {"a\n[2025-03-04] [10:11:12][INFO][t] b"}},
      {"empty header text takes the trimmed continuation",
       "[2025-03-04][10:11:12][INFO][t]\n    indented\n",
       {"indented"}},
      {"empty message gives no entry", "[2025-03-04][10:11:12][INFO][t]   \n   \n", {}},
  };
  for (const auto& c : cases) {
    auto entries = parse_log_text(c.text);
    std::vector<std::string> got;
    for (const auto& e : entries) {
      got.push_back(e.message);
    }
    EXPECT_EQ(got, c.messages) << c.name;
  }
}

TEST(ParseLogEntry, FillsTimestampLevelSessionAndSource) {
  auto entry = parse_log_entry("[2025-03-04][10:11:12][WARN][velmoracast_desktop] "
                               "[Frontend][session:abc] panic in page",
                               "");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->timestamp, "2025-03-04T10:11:12");
  EXPECT_EQ(entry->level, "warn");
  EXPECT_EQ(entry->session_id, "abc");
  EXPECT_EQ(entry->source, "frontend");
  auto open_marker = parse_log_entry("[2025-03-04][10:11:12][INFO][t] [session:abc no end", "");
  ASSERT_TRUE(open_marker);
  EXPECT_FALSE(open_marker->session_id);
}

TEST(ClassifyLogSource, FirstMatchingRuleWins) {
  const std::pair<const char*, const char*> cases[] = {
      {"[RTSP FFmpeg] frame", "sidecar"},
      {"loading bADBlock", "sidecar"},
      {"MediaServer up", "sidecar"},
      {"[ADB Sidecar] x", "sidecar"},
      {"[Frontend] panic here", "frontend"},
      {"[UI Error] x", "frontend"},
      {"[Global Error] x", "frontend"},
      {"[Debug Startup] x", "runtime"},
      {"[Debug Runtime] x", "runtime"},
      {"[Crash Recovery] x", "runtime"},
      {"core PANIC seen", "runtime"},
      {"Abnormal Exit found", "runtime"},
      {"[RTSP] started", "rtsp"},
      {"[Native WebRTC] offer", "webrtc"},
      {"[WebRTC Signal] x", "webrtc"},
      {"[frontend] lower", "core"},
      {"plain line", "core"},
  };
  for (const auto& [message, source] : cases) {
    EXPECT_EQ(classify_log_source(message), source) << message;
  }
}

TEST(CollectLogFiles, KeepsLogExtensionInAnyCase) {
  std::vector<fs::path> listing = {"/l/a.log", "/l/B.LOG", "/l/c.txt", "/l/d.log.1", "/l/e.Log"};
  EXPECT_EQ(collect_log_files(listing),
            (std::vector<fs::path>{"/l/a.log", "/l/B.LOG", "/l/e.Log"}));
}

TEST(RecentHistory, LimitsAndNewestFile) {
  TempFolder dir;
  std::string many;
  for (int i = 0; i < 2500; ++i) {
    many += line(i);
  }
  auto newest = dir.write("app.log", many);
  auto older = dir.write("app_2025-03-01.log", line(1, "old entry"));
  age(older, 3600);
  age(newest, 10);

  struct Case {
    std::optional<std::uint64_t> limit;
    std::size_t count;
  };

  for (const auto& c : {Case{std::nullopt, 400}, Case{5000, 2000}, Case{3, 3}}) {
    auto got = get_recent_debug_log_history(dir_of(dir.path()), c.limit);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->size(), c.count);
    EXPECT_EQ(got->back().message, "entry 2499");  // the last entries, oldest first
  }
  auto none = get_recent_debug_log_history(dir_of(dir.path()), 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "未找到可解析的应用日志文件，最后检查文件=" + older.string());
}

TEST(RecentHistory, ANewestFileWithoutHeadersFallsThroughToTheNextOne) {
  TempFolder dir;
  auto gst = dir.write("gst_debug.LOG", "0:00:00.1 GST_INIT gst.c: no header here\n");
  auto app = dir.write("app.log", line(5, "[Frontend][session:s1] hello"));
  dir.write("notes.txt", line(6));
  dir.write("app.log.1", line(7));
  dir.write("sub/inner.log", line(8));
  age(app, 600);
  age(gst, 5);
  auto got = get_recent_debug_log_history(dir_of(dir.path()), std::nullopt);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].source, "frontend");
  EXPECT_EQ((*got)[0].session_id, "s1");
}

TEST(RecentHistory, FolderErrors) {
  TempFolder dir;
  auto empty = get_recent_debug_log_history(dir_of(dir.path()), std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "当前没有找到可读取的日志文件");

  auto missing = get_recent_debug_log_history(dir_of(dir.path() / "none"), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to read app log dir " +
                                          (dir.path() / "none").string() + ": "))
      << missing.error();

  auto unresolved = get_recent_debug_log_history(
      [] { return std::expected<fs::path, std::string>(std::unexpected(std::string("no home"))); },
      std::nullopt);
  EXPECT_EQ(unresolved.error(), "Failed to get app log dir: no home");

  auto bad = dir.write("app.log", line(1) + "\xff\xfe\n");
  auto result = get_recent_debug_log_history(dir_of(dir.path()), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to read app log file " + bad.string() + ": "));
}

TEST(LogMessage, MapsLevelsExactlyAndTagsTheLine) {
  velmora::testing::CapturedLog log;
  log_message("one\ntwo", std::nullopt);
  log_message("shout", std::string("WARN"));
  log_message("real", std::string("warn"));
  log_message("bad", std::string("error"));
  log_message("dbg", std::string("debug"));
  log_message("tr", std::string("trace"));
  auto records = log.records();
  ASSERT_EQ(records.size(), 6u);
  const std::string prefix = "[Frontend][session:" + app::format_file_stamp() + "] ";
  EXPECT_EQ(records[0], "info|" + prefix + "one\ntwo");
  EXPECT_EQ(records[1], "info|" + prefix + "shout");
  EXPECT_EQ(records[2], "warning|" + prefix + "real");
  EXPECT_EQ(records[3], "error|" + prefix + "bad");
  EXPECT_EQ(records[4], "debug|" + prefix + "dbg");
  EXPECT_EQ(records[5], "info|" + prefix + "tr");
}

TEST(SaveDebugLogView, CreatesTheFolderAndLogsTheExport) {
  TempFolder dir;
  velmora::testing::CapturedLog log;
  auto target = dir.path() / "deep" / "er" / "view.txt";
  ASSERT_TRUE(save_debug_log_view(target.string(), "line 1\n行 2"));
  std::ifstream in(target, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "line 1\n行 2");
  EXPECT_EQ(log.find("exported_live_debug_logs="),
            "info|[Debug Runtime][session:" + app::format_file_stamp() +
                "] exported_live_debug_logs=" + target.string());

  dir.write("blocker", "x");
  auto failed = save_debug_log_view((dir.path() / "blocker" / "v.txt").string(), "x");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to create debug log export dir: "));
}

}  // namespace
}  // namespace velmora::logs
