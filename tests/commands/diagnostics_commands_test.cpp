// The diagnostics and receiver-window commands over fake operations: what each operation
// receives, the answer forms and that a refused argument calls nothing.
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "records/json/value.h"

namespace velmora::commands {
namespace {

using testing::DispatchFixture;
using testing::Reply;

class DiagnosticsCommands : public DispatchFixture {};

struct OpCase {
  const char* command;
  const char* args;
  const char* op_call;  // the line the fake logs
  const char* answer;   // compact JSON of the result
};

TEST_F(DiagnosticsCommands, EachCommandCallsItsOperationOnceWithItsArguments) {
  const OpCase cases[] = {
      {"apply_receiver_window_shape", R"({"radius":-1})", "apply_receiver_window_shape -1", "null"},
      {"apply_receiver_window_shape", R"({"radius":2147483647})",
       "apply_receiver_window_shape 2147483647", "null"},
      {"apply_receiver_window_chrome", R"({"showKeys":true})", "apply_receiver_window_chrome true",
       "null"},
      {"apply_receiver_window_orientation", R"({"landscape":true})",
       "apply_receiver_window_orientation true none", "null"},
      {"apply_receiver_window_orientation", R"({"landscape":false,"aspect":null})",
       "apply_receiver_window_orientation false none", "null"},
      {"apply_receiver_window_orientation", R"({"landscape":true,"aspect":2})",
       "apply_receiver_window_orientation true 2.0", "null"},
      {"apply_receiver_vertical_fullscreen", R"({"fullscreen":true,"aspect":null})",
       "apply_receiver_vertical_fullscreen true none", "null"},
      {"apply_receiver_vertical_fullscreen", R"({"fullscreen":true,"aspect":0.5625})",
       "apply_receiver_vertical_fullscreen true 0.5625", "null"},
      {"apply_receiver_window_always_on_top", R"({"enabled":false})",
       "apply_receiver_window_always_on_top false", "null"},
      {"set_receiver_fullscreen", R"({"fullscreen":true})", "set_receiver_fullscreen true", "null"},
      {"get_receiver_window_state", R"({"unasked":1})", "get_receiver_window_state",
       R"({"fullscreen":true,"verticalFullscreen":false})"},
      {"set_runtime_debug_enabled", R"({"enabled":true,"senderVerboseLogs":false})",
       "set_runtime_debug_enabled true false",
       R"({"enabled":true,"native_webrtc_sender_verbose_logs":false,)"
       R"("updated_at":"2025-03-01T14:22:05.123+08:00"})"},
      {"set_runtime_debug_enabled", R"({"senderVerboseLogs":true,"enabled":false})",
       "set_runtime_debug_enabled false true",
       R"({"enabled":false,"native_webrtc_sender_verbose_logs":true,)"
       R"("updated_at":"2025-03-01T14:22:05.123+08:00"})"},
      {"clear_abnormal_exit_report", "{}", "clear_abnormal_exit_report", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto before = log_.snapshot().size();
    Reply reply = call_text(c.command, c.args);
    EXPECT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.thread, main_id_);
    EXPECT_EQ(json::write_compact(reply.value), c.answer);
    auto calls = log_.snapshot();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), c.op_call);
  }
}

TEST_F(DiagnosticsCommands, ReportAndSummaryAreAnsweredAsTheOperationGaveThem) {
  abnormal_exit_report_ = json::Value{{"dump", nullptr},
                                      {"has_abnormal_exit", true},
                                      {"has_crash_evidence", false},
                                      {"has_dump", false},
                                      {"has_panic", false},
                                      {"panic", nullptr},
                                      {"report", {{"raw", "not json"}}},
                                      {"report_path", "/logs/last_abnormal_exit.json"}};
  Reply report = call("get_abnormal_exit_report");
  EXPECT_TRUE(report.ok);
  EXPECT_EQ(json::write_compact(report.value), json::write_compact(abnormal_exit_report_));

  debug_summary_.app_name = "velmoracast-desktop";
  debug_summary_.session_id = "qz-20250301_142205_123-pid42";
  debug_summary_.debug_mode = "runtime-debug";
  // Extra keys are ignored; the record is written by its own field names.
  Reply summary = call_text("get_debug_diagnostics", R"({"unasked":1})");
  ASSERT_TRUE(summary.ok) << summary.value;
  // Written in the record's declared key order, not sorted.
  EXPECT_EQ(json::write_compact(summary.value), json::to_compact(debug_summary_));
  EXPECT_EQ(json::write_compact(summary.value).rfind(R"({"app_name":"velmoracast-desktop",)", 0),
            0u);
}

TEST_F(DiagnosticsCommands, OperationFailuresAreAnsweredUnchanged) {
  diagnostics_error_ = "phone receiver window is not available";
  const std::pair<const char*, const char*> cases[] = {
      {"apply_receiver_window_shape", R"({"radius":12})"},
      {"apply_receiver_window_chrome", R"({"showKeys":false})"},
      {"apply_receiver_window_orientation", R"({"landscape":true,"aspect":1.5})"},
      {"apply_receiver_vertical_fullscreen", R"({"fullscreen":false})"},
      {"apply_receiver_window_always_on_top", R"({"enabled":true})"},
      {"set_receiver_fullscreen", R"({"fullscreen":false})"},
      {"get_receiver_window_state", "{}"},
      {"get_abnormal_exit_report", "{}"},
      {"clear_abnormal_exit_report", "{}"},
      {"get_debug_diagnostics", "{}"},
      {"set_runtime_debug_enabled", R"({"enabled":true,"senderVerboseLogs":true})"},
  };
  for (const auto& [command, args] : cases) {
    SCOPED_TRACE(command);
    Reply reply = call_text(command, args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, diagnostics_error_);
  }
  diagnostics_error_ = "Failed to write runtime debug config: Permission denied (os error 13)";
  Reply write =
      call_text("set_runtime_debug_enabled", R"({"enabled":false,"senderVerboseLogs":false})");
  EXPECT_EQ(write.value, diagnostics_error_);
}

TEST_F(DiagnosticsCommands, ARefusedArgumentCallsNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"set_runtime_debug_enabled", R"({"enabled":true})"},
      {"set_runtime_debug_enabled", R"({"enabled":"true","senderVerboseLogs":false})"},
      {"set_runtime_debug_enabled", R"({"enabled":true,"senderVerboseLogs":null})"},
      {"apply_receiver_window_shape", R"({"radius":-2147483649})"},
      {"apply_receiver_window_shape", R"({"radius":"8"})"},
      {"apply_receiver_window_chrome", R"({"showKeys":1})"},
      {"apply_receiver_window_orientation", R"({"aspect":1.5})"},
      {"apply_receiver_window_orientation", R"({"landscape":true,"aspect":"wide"})"},
      {"apply_receiver_vertical_fullscreen", R"({"fullscreen":null})"},
      {"apply_receiver_window_always_on_top", "{}"},
      {"set_receiver_fullscreen", R"({"fullscreen":"yes"})"},
  };
  for (const auto& [command, args] : cases) {
    SCOPED_TRACE(std::string(command) + " " + args);
    Reply reply = call_text(command, args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value.get<std::string>().rfind("invalid args `", 0), 0u) << reply.value;
  }
  EXPECT_TRUE(log_.snapshot().empty());
}

}  // namespace
}  // namespace velmora::commands
