#include <memory>
#include <optional>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "diagnostics/runtime_state.h"
#include "fixture.h"
#include "logging/logging.h"

namespace velmora::diagnostics {
namespace {

using testing::DiagnosticsTest;
using testing::keys_of;
using testing::read_all;

class RuntimeStateTest : public DiagnosticsTest {
protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    sink->set_pattern("%l %v");
    logging::install_sinks({sink}, spdlog::level::debug);
  }

  std::string log_text() const { return log_.str(); }

  std::ostringstream log_;
};

struct DetectionCase {
  const char* name;
  std::optional<std::string> previous_state;
  std::optional<std::string> intent;
  bool reported;
  const char* log_fragment;  // expected in the log, or nullptr for an empty log
};

TEST_F(RuntimeStateTest, DetectionDecidesByStatusIntentAndVersion) {
  const DetectionCase cases[] = {
      {"first start", std::nullopt, std::nullopt, false, nullptr},
      {"clean exit", R"({"status":"clean_exit","app_version":"1.5.663"})", std::nullopt, false,
       nullptr},
      {"panic", R"({"status":"panic"})", std::nullopt, false, nullptr},
      {"status not text", R"({"status":1,"app_version":"1.5.663"})", std::nullopt, false, nullptr},
      {"state not json", "{running", std::nullopt, false, nullptr},
      {"same version", R"({"status":"running","app_version":"1.5.663","pid":1})", std::nullopt,
       true,
       "error [Runtime][session:qz-20250301_222205_123-pid4242] Detected previous abnormal "
       "exit. Report saved to "},
      {"no version", R"({"status":"running"})", std::nullopt, true, "Detected previous abnormal"},
      {"empty version", R"({"status":"running","app_version":""})", std::nullopt, true,
       "Detected previous abnormal"},
      {"version not text", R"({"status":"running","app_version":7})", std::nullopt, true,
       "Detected previous abnormal"},
      {"older version", R"({"status":"running","app_version":"1.2.0"})", std::nullopt, false,
       "info [Runtime][session:qz-20250301_222205_123-pid4242] Previous run state belongs to "
       "another app version (1.2.0 -> 1.5.663), treat as upgrade. Skip abnormal exit report."},
      {"installer intent", R"({"status":"running","app_version":"1.5.663"})",
       R"({"reason":"silent_update"})", false,
       "info [Runtime][session:qz-20250301_222205_123-pid4242] Previous run was terminated by "
       "the installer (intent=silent_update), previous_version=1.5.663 current_version=1.5.663. "
       "Skip abnormal exit report."},
      {"invalid intent", R"({"status":"running"})", "not json", false,
       "(intent=installer_upgrade), previous_version=- current_version=1.5.663"},
      {"intent without text reason", R"({"status":"running"})", R"({"reason":3})", false,
       "(intent=installer_upgrade)"},
      {"intent after clean exit", R"({"status":"clean_exit"})", R"({"reason":"x"})", false,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(log_dir_);
    log_.str("");
    std::filesystem::create_directories(log_dir_);
    if (c.previous_state) {
      put(kRuntimeStateFile, *c.previous_state);
    }
    if (c.intent) {
      put(kUpgradeIntentFile, *c.intent);
    }
    detect_previous_abnormal_exit(ctx_);
    EXPECT_EQ(std::filesystem::exists(log_file(kAbnormalExitFile)), c.reported);
    EXPECT_FALSE(std::filesystem::exists(log_file(kUpgradeIntentFile)));
    if (c.log_fragment == nullptr) {
      EXPECT_EQ(log_text(), "");
    } else {
      EXPECT_NE(log_text().find(c.log_fragment), std::string::npos) << log_text();
    }
    // Detection never rewrites the state it read.
    if (c.previous_state) {
      EXPECT_EQ(read_all(log_file(kRuntimeStateFile)), *c.previous_state);
    }
  }
}

TEST_F(RuntimeStateTest, ReportHoldsThePreviousStateWhole) {
  put(kRuntimeStateFile, R"({"status":"running","app_version":"1.5.663","extra":{"k":[1,2]}})");
  detect_previous_abnormal_exit(ctx_);
  auto text = read_all(log_file(kAbnormalExitFile));
  auto report = json::parse(text);
  ASSERT_TRUE(report);
  EXPECT_EQ(text, json::write_pretty(*report));
  EXPECT_EQ(keys_of(*report), (std::vector<std::string>{"current_session_id", "detected_at",
                                                        "previous_state", "reason"}));
  EXPECT_EQ((*report)["current_session_id"], ctx_.session_id);
  EXPECT_EQ((*report)["detected_at"], "2025-03-01T22:22:05.123456700+08:00");
  EXPECT_EQ((*report)["reason"], "previous_run_did_not_exit_cleanly");
  EXPECT_EQ((*report)["previous_state"]["extra"]["k"], json::Value::array({1, 2}));
  EXPECT_NE(log_text().find(log_file(kAbnormalExitFile).string()), std::string::npos);
}

TEST_F(RuntimeStateTest, StateRecordsAndCleanExit) {
  write_runtime_state(ctx_, "running", "application_startup");
  auto text = read_all(log_file(kRuntimeStateFile));
  EXPECT_EQ(text, R"({
  "app_version": "1.5.663",
  "extra": null,
  "note": "application_startup",
  "pid": 4242,
  "session_id": "qz-20250301_222205_123-pid4242",
  "status": "running",
  "updated_at": "2025-03-01T22:22:05.123456700+08:00"
})");
  put(kWebrtcRunningFlag, "1");
  mark_clean_exit(ctx_, "tray_quit");
  auto state = read_json(kRuntimeStateFile);
  EXPECT_EQ(state["status"], "clean_exit");
  EXPECT_EQ(state["note"], "tray_quit");
  EXPECT_TRUE(state["extra"].is_null());
  EXPECT_FALSE(std::filesystem::exists(log_file(kWebrtcRunningFlag)));
  mark_clean_exit(ctx_, "application_exit");  // no flag file: still fine
  EXPECT_EQ(read_json(kRuntimeStateFile)["note"], "application_exit");
}

TEST_F(RuntimeStateTest, LogFolderFailuresAreReportedByTheCommands) {
  ctx_.log_dir = []() -> PathResult {
    return std::unexpected(std::string("no home"));
  };
  EXPECT_EQ(runtime_state_path(ctx_).error(), "Failed to get log dir: no home");
  EXPECT_EQ(get_abnormal_exit_report(ctx_).error(), "Failed to get log dir: no home");
  EXPECT_EQ(clear_abnormal_exit_report(ctx_).error(), "Failed to get log dir: no home");
  write_runtime_state(ctx_, "running");  // dropped silently
  detect_previous_abnormal_exit(ctx_);

  testing::write_all(root_ / "blocker", "a file where a folder should be");
  ctx_.log_dir = [this]() -> PathResult {
    return root_ / "blocker" / "logs";
  };
  auto failed = runtime_state_path(ctx_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind(
                "Failed to create log dir " + (root_ / "blocker" / "logs").string() + ": ", 0),
            0u)
      << failed.error();
}

TEST_F(RuntimeStateTest, ReportQueryForms) {
  auto empty = get_abnormal_exit_report(ctx_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::write_compact(*empty),
            R"({"dump":null,"has_abnormal_exit":false,"has_crash_evidence":false,"has_dump":false,)"
            R"("has_panic":false,"panic":null})");
  EXPECT_TRUE(std::filesystem::is_directory(log_dir_));  // the query creates the folder

  put(kPanicFile, R"({"message":"boom"})");
  auto panic_only = get_abnormal_exit_report(ctx_);
  EXPECT_EQ((*panic_only)["has_panic"], true);
  EXPECT_EQ((*panic_only)["has_crash_evidence"], true);
  EXPECT_EQ((*panic_only)["has_abnormal_exit"], false);
  EXPECT_EQ((*panic_only)["panic"]["message"], "boom");
  EXPECT_FALSE(panic_only->contains("report"));

  put(kCrashNoteFile, "not json");
  put(kAbnormalExitFile, "half a report");
  auto raw = get_abnormal_exit_report(ctx_);
  ASSERT_TRUE(raw);
  EXPECT_TRUE((*raw)["dump"].is_null());
  EXPECT_EQ((*raw)["has_dump"], false);
  EXPECT_EQ((*raw)["report"], json::Value({{"raw", "half a report"}}));
  EXPECT_EQ((*raw)["report_path"], log_file(kAbnormalExitFile).string());
  EXPECT_EQ(keys_of(*raw).size(), 8u);

  put(kCrashNoteFile, R"({"dump_file":"/x/crash_latest.dmp"})");
  put(kAbnormalExitFile, R"({"reason":"previous_run_did_not_exit_cleanly"})");
  auto full = get_abnormal_exit_report(ctx_);
  EXPECT_EQ((*full)["has_dump"], true);
  EXPECT_EQ((*full)["report"]["reason"], "previous_run_did_not_exit_cleanly");

  std::filesystem::remove(log_file(kAbnormalExitFile));
  std::filesystem::create_directory(log_file(kAbnormalExitFile));
  auto unreadable = get_abnormal_exit_report(ctx_);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().rfind("Failed to read abnormal exit report: ", 0), 0u);
}

TEST_F(RuntimeStateTest, ClearingRemovesTheEvidenceButNotTheDumps) {
  EXPECT_TRUE(clear_abnormal_exit_report(ctx_));  // nothing there
  put(kAbnormalExitFile, "{}");
  put(kCrashNoteFile, "{}");
  put(kPanicFile, "{}");
  put("crash_latest.dmp", "dump");
  put(kRuntimeStateFile, R"({"status":"running"})");
  ASSERT_TRUE(clear_abnormal_exit_report(ctx_));
  for (const char* gone : {kAbnormalExitFile, kCrashNoteFile, kPanicFile}) {
    EXPECT_FALSE(std::filesystem::exists(log_file(gone))) << gone;
  }
  EXPECT_TRUE(std::filesystem::exists(log_file("crash_latest.dmp")));
  EXPECT_TRUE(std::filesystem::exists(log_file(kRuntimeStateFile)));
  auto after = get_abnormal_exit_report(ctx_);
  EXPECT_EQ((*after)["has_crash_evidence"], false);

  // Stops at the first file it cannot delete; the files after it stay.
  put(kAbnormalExitFile, "{}");
  std::filesystem::create_directories(log_file(kCrashNoteFile) / "inside");
  put(kPanicFile, "{}");
  auto failed = clear_abnormal_exit_report(ctx_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("Failed to remove crash dump note: ", 0), 0u) << failed.error();
  EXPECT_FALSE(std::filesystem::exists(log_file(kAbnormalExitFile)));
  EXPECT_TRUE(std::filesystem::exists(log_file(kPanicFile)));
}

}  // namespace
}  // namespace velmora::diagnostics
