#include "diagnostics/debug_diagnostics.h"
#include "diagnostics/runtime_state.h"
#include "fixture.h"

namespace velmora::diagnostics {
namespace {

using testing::DiagnosticsTest;
using testing::keys_of;

std::vector<std::string> labels(const records::DebugSessionSummary& s) {
  std::vector<std::string> out;
  for (const auto& e : s.path_entries) {
    out.push_back(e.label);
  }
  return out;
}

const std::vector<std::string> kAllLabels = {"日志目录",
                                             "运行状态文件",
                                             "异常退出报告",
                                             "最新 dump 记录",
                                             "程序可执行文件",
                                             "资源目录",
                                             "资源 binaries 目录",
                                             "ADB Sidecar",
                                             "MediaServer Sidecar",
                                             "FFmpeg Sidecar",
                                             "GStreamer Plugin Scanner"};

TEST_F(DiagnosticsTest, FreshInstallationAnswersNullsInKeyOrder) {
  auto s = get_debug_diagnostics(ctx_);
  ASSERT_TRUE(s) << s.error();
  auto value = json::to_value(*s);
  EXPECT_EQ(keys_of(json::parse(json::to_compact(*s)).value()).size(), 21u);
  auto compact = json::to_compact(*s);
  // Declared order, not sorted: app_name first, path_entries last.
  EXPECT_EQ(compact.rfind(R"({"app_name":"velmoracast-desktop","version":"1.5.663",)"
                          R"("identifier":"tv.zuno.velmora.cast.pc",)"
                          R"("session_id":"qz-20250301_222205_123-pid4242","channel":"official",)"
                          R"("debug_mode":"release","runtime_debug_enabled":false,)"
                          R"("runtime_debug_sender_verbose_logs":false,"build_profile":"release",)"
                          R"("log_level":"info","log_dir":")",
                          0),
            0u)
      << compact;
  EXPECT_FALSE(s->runtime_state);
  EXPECT_FALSE(s->has_abnormal_exit);
  EXPECT_FALSE(s->has_dump);
  EXPECT_FALSE(s->dump_file);
  EXPECT_FALSE(s->recent_failure);
  EXPECT_NE(compact.find(R"("runtime_state":null,"has_abnormal_exit":false,"has_dump":false,)"
                         R"("dump_file":null,"recent_failure":null,"gstreamer_root":null,)"
                         R"("pkg_config":null,"path_entries":[{"label":"日志目录","path":")"),
            std::string::npos)
      << compact;
  EXPECT_EQ(labels(*s), kAllLabels);
  EXPECT_TRUE(s->path_entries[0].exists);   // the query creates the log folder
  EXPECT_FALSE(s->path_entries[1].exists);  // the three state files do not exist yet
  EXPECT_FALSE(s->path_entries[2].exists);
  EXPECT_FALSE(s->path_entries[3].exists);
  EXPECT_EQ(s->path_entries[1].path, log_file(kRuntimeStateFile).string());
  EXPECT_EQ(s->path_entries[7].path, (root_ / "app" / "adb").string());
  EXPECT_EQ(s->path_entries[10].path, (root_ / "app" /
                                       "resources/gstreamer/linux-x86_64/libexec/gstreamer-1.0/"
                                       "gst-plugin-scanner")
                                          .string());
  (void)value;
}

TEST_F(DiagnosticsTest, StateFilesAndEnvironmentAreReported) {
  put(kRuntimeStateFile, R"({"status":"running","session_id":"qz-old","note":7,"pid":1})");
  put(kCrashNoteFile, R"({"captured_at":"c","dump_file":"/l/crash_latest.dmp"})");
  ::setenv("GSTREAMER_ROOT_X86_64", "   ", 1);
  ::setenv("PKG_CONFIG", " /usr/bin/pkg-config ", 1);
  std::filesystem::create_directories(root_ / "app" / "binaries");
  testing::write_all(root_ / "app" / "velmoracast_desktop", "");
  auto s = get_debug_diagnostics(ctx_);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->runtime_state);
  EXPECT_EQ(s->runtime_state->session_id, "qz-old");
  EXPECT_EQ(s->runtime_state->status, "running");
  EXPECT_FALSE(s->runtime_state->note);  // not a text
  EXPECT_FALSE(s->runtime_state->updated_at);
  EXPECT_TRUE(s->has_dump);
  EXPECT_EQ(s->dump_file, "/l/crash_latest.dmp");
  EXPECT_FALSE(s->gstreamer_root);
  EXPECT_EQ(s->pkg_config, "/usr/bin/pkg-config");
  EXPECT_TRUE(s->path_entries[1].exists);
  EXPECT_TRUE(s->path_entries[3].exists);
  EXPECT_TRUE(s->path_entries[4].exists);  // the program
  EXPECT_TRUE(s->path_entries[6].exists);  // binaries, a folder
  EXPECT_FALSE(s->path_entries[7].exists);
}

TEST_F(DiagnosticsTest, RecentFailureTakesTheFirstUsableSource) {
  struct Case {
    const char* name;
    std::optional<std::string> panic, abnormal, note;
    std::optional<records::RecentFailureSummary> expected;
    bool has_abnormal_exit;
    bool has_dump;
  };

  const std::string panic = R"({"message":"boom","location":"a.cpp:1:2","captured_at":"p"})";
  const std::string abnormal =
      R"({"reason":"previous_run_did_not_exit_cleanly","previous_state":{"status":"running"},)"
      R"("detected_at":"d"})";
  const Case cases[] = {
      {"panic before abnormal exit", panic, abnormal, std::nullopt,
       records::RecentFailureSummary{"panic", "最近一次 Core Panic", "boom @ a.cpp:1:2", "p"}, true,
       false},
      {"invalid panic passed over", "{x", abnormal, std::nullopt,
       records::RecentFailureSummary{"abnormal_exit", "最近一次异常退出",
                                     "reason=previous_run_did_not_exit_cleanly "
                                     "previous_status=running",
                                     "d"},
       true, false},
      {"empty report falls to the dump", std::nullopt, "", R"({"dump_file":"/d.dmp"})",
       records::RecentFailureSummary{"dump", "最近一次 Dump", "/d.dmp", std::nullopt}, true, true},
      {"empty report, no dump", std::nullopt, "", std::nullopt, std::nullopt, true, false},
      {"panic without texts", R"({"message":1,"captured_at":2})", std::nullopt, std::nullopt,
       records::RecentFailureSummary{"panic", "最近一次 Core Panic", "未知 panic @ 未知位置",
                                     std::nullopt},
       false, false},
      {"bare abnormal exit", std::nullopt, "{}", std::nullopt,
       records::RecentFailureSummary{"abnormal_exit", "最近一次异常退出",
                                     "reason=unknown_reason previous_status=unknown", std::nullopt},
       true, false},
      {"note without dump file", std::nullopt, std::nullopt, "{}",
       records::RecentFailureSummary{"dump", "最近一次 Dump", "未知 dump 文件", std::nullopt},
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(log_dir_);
    if (c.panic) {
      put(kPanicFile, *c.panic);
    }
    if (c.abnormal) {
      put(kAbnormalExitFile, *c.abnormal);
    }
    if (c.note) {
      put(kCrashNoteFile, *c.note);
    }
    auto s = get_debug_diagnostics(ctx_);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->has_abnormal_exit, c.has_abnormal_exit);
    EXPECT_EQ(s->has_dump, c.has_dump);
    ASSERT_EQ(s->recent_failure.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(json::to_compact(*s->recent_failure), json::to_compact(*c.expected));
    }
  }
}

TEST_F(DiagnosticsTest, PathEntriesFollowWhatIsKnown) {
  ctx_.resource_dir = []() -> PathResult {
    return std::unexpected(std::string("no"));
  };
  auto s = get_debug_diagnostics(ctx_);
  EXPECT_EQ(labels(*s), std::vector<std::string>(kAllLabels.begin(), kAllLabels.begin() + 5));
  EXPECT_FALSE(s->resource_dir);

  ctx_.executable_path = []() -> PathResult {
    return std::unexpected(std::string("no"));
  };
  s = get_debug_diagnostics(ctx_);
  EXPECT_EQ(labels(*s), std::vector<std::string>(kAllLabels.begin(), kAllLabels.begin() + 4));
  EXPECT_FALSE(s->executable_path);

  // Without the program's path the child programs are looked for in the resource folder.
  ctx_.resource_dir = [this]() -> PathResult {
    return root_ / "res";
  };
  s = get_debug_diagnostics(ctx_);
  ASSERT_EQ(s->path_entries.size(), 10u);
  EXPECT_EQ(s->path_entries[6].label, "ADB Sidecar");
  EXPECT_EQ(s->path_entries[6].path, (root_ / "res" / "adb").string());
  EXPECT_EQ(s->path_entries[8].path, (root_ / "res" / "ffmpeg").string());
}

TEST_F(DiagnosticsTest, UncreatableLogFolderFailsTheCommand) {
  testing::write_all(root_ / "file", "x");
  ctx_.log_dir = [this]() -> PathResult {
    return root_ / "file" / "logs";
  };
  auto s = get_debug_diagnostics(ctx_);
  ASSERT_FALSE(s);
  EXPECT_EQ(
      s.error().rfind("Failed to create log dir " + (root_ / "file" / "logs").string() + ": ", 0),
      0u);
}

}  // namespace
}  // namespace velmora::diagnostics
