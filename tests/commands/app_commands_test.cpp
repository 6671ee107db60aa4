// The log, file, cancel, export and upload commands over fake operations: the arguments each
// operation receives, the answer forms, failures passed on unchanged and refused arguments.
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "records/json/value.h"

namespace velmora::commands {
namespace {

using testing::DispatchFixture;
using testing::Reply;

class AppCommands : public DispatchFixture {};

struct OpCase {
  const char* command;
  const char* args;
  const char* op_call;
  const char* answer;
};

constexpr const char* kUploadAnswer =
    R"({"feedback_id":7,"log_url":"https://logs.example/x.zip","file_name":"x.zip",)"
    R"("skipped":false})";

TEST_F(AppCommands, EachCommandCallsItsOperationOnceWithItsArguments) {
  const OpCase cases[] = {
      {"log_message", R"({"msg":"hello"})", "log_message hello none", "null"},
      {"log_message", R"({"msg":"hello","level":null})", "log_message hello none", "null"},
      {"log_message", R"({"msg":"a\nb","level":"WARN"})", "log_message a\nb WARN", "null"},
      {"get_recent_debug_log_history", "{}", "get_recent_debug_log_history none",
       R"([{"timestamp":"2025-03-04T10:11:12","session_id":"abc","source":"frontend",)"
       R"("level":"info","message":"[Frontend][session:abc] hi"},)"
       R"({"timestamp":"2025-03-04T10:11:13","session_id":null,"source":"core",)"
       R"("level":"warn","message":"two\nlines"}])"},
      {"save_debug_log_view", R"({"savePath":"/tmp/v.txt","content":"x"})",
       "save_debug_log_view /tmp/v.txt x", "null"},
      {"open_file_externally", R"({"path":" /tmp/x "})", "open_file_externally  /tmp/x ", "null"},
      {"reveal_file_in_explorer", R"({"path":"/tmp/x"})", "reveal_file_in_explorer /tmp/x", "null"},
      {"delete_local_file", R"({"path":"/tmp/x"})", "delete_local_file /tmp/x", "null"},
      {"read_local_file_bytes", R"({"path":"/tmp/x"})", "read_local_file_bytes /tmp/x",
       "[0,127,128,255]"},
      {"read_clipboard_file_paths", "{}", "read_clipboard_file_paths",
       R"(["/tmp/a b.txt","/tmp/a b.txt"])"},
      {"cancel_webdav_upload", "{}", "cancel_webdav_upload", "null"},
      {"cancel_webdav_download", "{}", "cancel_webdav_download", "null"},
      {"cancel_feedback_log_upload", "{}", "cancel_feedback_log_upload", "null"},
      {"open_main_devtools", "{}", "open_main_devtools", "null"},
      {"export_logs", R"({"savePath":"/tmp/b.zip"})", "export_logs /tmp/b.zip", R"("/tmp/b.zip")"},
      {"upload_feedback_logs", "{}", "upload_feedback_logs", kUploadAnswer},
      {"auto_upload_crash_logs", "{}", "auto_upload_crash_logs", kUploadAnswer},
      {"auto_upload_mirror_failure_logs",
       R"({"context":{"protocol":"rtsp","stage":"connect","error":"e","triggered_at":"t"}})",
       "auto_upload_mirror_failure_logs rtsp connect", kUploadAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto before = log_.snapshot().size();
    Reply reply = call_text(c.command, c.args);
    EXPECT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(json::write_compact(reply.value), c.answer);
    auto calls = log_.snapshot();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), c.op_call);
  }
}

TEST_F(AppCommands, LimitIsPassedAsGiven) {
  for (const auto& [args, expected] : std::vector<std::pair<const char*, const char*>>{
           {R"({"limit":500})", "get_recent_debug_log_history 500"},
           {R"({"limit":0})", "get_recent_debug_log_history 0"},
           {R"({"limit":null})", "get_recent_debug_log_history none"}}) {
    Reply reply = call_text("get_recent_debug_log_history", args);
    EXPECT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(log_.snapshot().back(), expected);
  }
}

TEST_F(AppCommands, OperationFailuresAreAnsweredUnchanged) {
  app_error_ = "文件不存在";
  const std::pair<const char*, const char*> cases[] = {
      {"get_recent_debug_log_history", "{}"},
      {"save_debug_log_view", R"({"savePath":"p","content":"c"})"},
      {"open_file_externally", R"({"path":"p"})"},
      {"reveal_file_in_explorer", R"({"path":"p"})"},
      {"delete_local_file", R"({"path":"p"})"},
      {"read_local_file_bytes", R"({"path":"p"})"},
      {"read_clipboard_file_paths", "{}"},
      {"open_main_devtools", "{}"},
      {"export_logs", R"({"savePath":"p"})"},
      {"upload_feedback_logs", "{}"},
      {"auto_upload_crash_logs", "{}"},
  };
  for (const auto& [command, args] : cases) {
    SCOPED_TRACE(command);
    Reply reply = call_text(command, args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, app_error_);
  }
}

TEST_F(AppCommands, ARefusedArgumentCallsNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"log_message", "{}"},
      {"log_message", R"({"msg":5})"},
      {"log_message", R"({"msg":"x","level":3})"},
      {"get_recent_debug_log_history", R"({"limit":-1})"},
      {"get_recent_debug_log_history", R"({"limit":1.5})"},
      {"save_debug_log_view", R"({"savePath":"p"})"},
      {"open_file_externally", "{}"},
      {"delete_local_file", R"({"path":null})"},
      {"read_local_file_bytes", R"({"path":1})"},
      {"export_logs", "{}"},
      {"auto_upload_mirror_failure_logs", "{}"},
      {"auto_upload_mirror_failure_logs", R"({"context":"x"})"},
      {"auto_upload_mirror_failure_logs", R"({"context":{"protocol":"rtsp"}})"},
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
