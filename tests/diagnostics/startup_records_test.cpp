#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "diagnostics/debug_diagnostics.h"
#include "diagnostics/runtime_state.h"
#include "diagnostics/startup_records.h"
#include "fixture.h"
#include "logging/logging.h"

namespace velmora::diagnostics {
namespace {

using testing::DiagnosticsTest;

class StartupRecordsTest : public DiagnosticsTest {
protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    sink->set_pattern("%l %v");
    logging::install_sinks({sink}, spdlog::level::debug);
  }

  std::ostringstream log_;
};

TEST_F(StartupRecordsTest, FileAndLineDescribeTheSameRun) {
  put(kRuntimeStateFile, R"({"status":"running","app_version":"1.5.663"})");
  detect_previous_abnormal_exit(ctx_);
  write_runtime_state(ctx_, "running", "application_startup");
  auto path = write_debug_session_summary(ctx_);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, log_file("debug_session_latest.json"));
  auto text = testing::read_all(*path);
  EXPECT_EQ(text.rfind("{\n  \"app_name\": \"velmoracast-desktop\",\n  \"version\"", 0), 0u);
  auto file = read_json("debug_session_latest.json");
  EXPECT_EQ(file["session_id"], ctx_.session_id);
  EXPECT_EQ(file["runtime_state"]["note"], "application_startup");

  log_.str("");
  log_debug_startup_summary(ctx_);
  std::string line = log_.str();
  std::string prefix = "info [Debug Startup][session:" + ctx_.session_id +
                       "] app=velmoracast-desktop version=1.5.663 "
                       "identifier=tv.zuno.velmora.cast.pc channel=official mode=release "
                       "profile=release log_level=info log_dir=" +
                       log_dir_.string() + " resource_dir=" + (root_ / "app").string() +
                       " executable=" + (root_ / "app" / "velmoracast_desktop").string() +
                       " abnormal_exit=true has_dump=false paths=[日志目录=ok, 运行状态文件=ok, "
                       "异常退出报告=ok, 最新 dump 记录=missing, 程序可执行文件=missing, "
                       "资源目录=missing, ";
  EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
  EXPECT_NE(line.find("GStreamer Plugin Scanner=missing]\n"), std::string::npos) << line;
}

TEST_F(StartupRecordsTest, UnknownFoldersShowAsUnavailable) {
  ctx_.resource_dir = []() -> PathResult {
    return std::unexpected(std::string("no"));
  };
  ctx_.executable_path = []() -> PathResult {
    return std::unexpected(std::string("no"));
  };
  ASSERT_TRUE(write_debug_session_summary(ctx_));
  EXPECT_TRUE(read_json("debug_session_latest.json")["resource_dir"].is_null());
  log_debug_startup_summary(ctx_);
  EXPECT_NE(log_.str().find(" resource_dir=unavailable executable=unavailable "),
            std::string::npos);
}

TEST_F(StartupRecordsTest, FailureToGatherLogsTheWarnLine) {
  ctx_.log_dir = []() -> PathResult {
    return std::unexpected(std::string("no home"));
  };
  EXPECT_EQ(write_debug_session_summary(ctx_).error(), "Failed to get log dir: no home");
  log_debug_startup_summary(ctx_);
  EXPECT_EQ(log_.str(), "warning [Debug Startup][session:" + ctx_.session_id +
                            "] Failed to collect diagnostics: Failed to get log dir: no home\n");
}

}  // namespace
}  // namespace velmora::diagnostics
