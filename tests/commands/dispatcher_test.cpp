// Lookup, argument failure texts, where each kind runs and how failures are answered, through
// the dispatcher over typed stand-in handlers.
#include <stdexcept>

#include <boost/asio/io_context.hpp>

#include "commands/dispatcher.h"
#include "dispatch_fixture.h"
#include "records/json/value.h"

namespace velmora::commands {
namespace {

using testing::DispatchFixture;
using testing::Reply;

boost::asio::awaitable<void> nothing_task() {
  co_return;
}

boost::asio::awaitable<Outcome> throwing_task() {
  throw std::runtime_error("window system gone");
  co_return Outcome{};
}

// Typed handlers for some built commands, so their arguments go through the typed reader; the
// rest of the table is answered as not built.
CommandRegistry stand_ins() {
  CommandRegistry registry;
  registry.sync("log_message", [](const std::string&, const std::optional<std::string>&) {});
  registry.sync("set_runtime_debug_enabled", [](bool, bool) {});
  registry.sync("get_recent_debug_log_history", [](std::optional<std::uint64_t>) {});
  registry.sync("start_frame_tick", [](std::uint32_t) {});
  registry.sync("apply_receiver_window_shape", [](std::int32_t) {});
  registry.async("create_file_browser_window",
                 [](const std::optional<std::string>&) { return nothing_task(); });
  registry.async("auto_upload_mirror_failure_logs",
                 [](const records::MirrorFailureAutoUploadContext&) { return nothing_task(); });
  registry.async("run_native_capture_smoke_test",
                 [](const json::Value&) { return nothing_task(); });
  registry.sync("get_direct_start_timeout_policy", [] { return 7; });
  registry.async("create_phone_receiver_window", [] { return throwing_task(); });
  registry.sync("open_directory", [](const std::string& path) -> Outcome {
    if (path == "int") {
      throw 42;
    }
    throw std::logic_error("broken");
  });
  return registry;
}

class DispatcherTest : public DispatchFixture {
protected:
  void SetUp() override {
    DispatchFixture::SetUp();
    use(stand_ins());
  }
};

TEST_F(DispatcherTest, UnknownNamesAreRefusedAsSent) {
  const std::string names[] = {
      "Log_message",  // one letter in the wrong case
      "log_messagE",
      "log_message ",  // trailing space
      " log_message",
      "log_messag",                                        // 10 bytes
      "clear_native_webrtc_launch_recommendation_cachex",  // 48 bytes
      "plugin:store|get",
      "",
      "get_direct_start_timeout_policy\n",
  };
  for (const auto& name : names) {
    Reply reply = call(name);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.value, "Command " + name + " not found");
  }
}

TEST_F(DispatcherTest, InvokeHandlerLeavesAnUnknownCallUntouched) {
  bool answered = false;
  ipc::Call call{"Get_cast_status", json::Value::object(), "main"};
  ipc::Responder responder([&](bool, json::Value) { answered = true; });
  EXPECT_FALSE(dispatcher_->invoke_handler(call, responder));
  EXPECT_TRUE(responder.is_pending());
  EXPECT_EQ(call.cmd, "Get_cast_status");
  std::move(responder).ok(nullptr);
  EXPECT_TRUE(answered);
}

struct ArgCase {
  const char* command;
  const char* args;
  // The whole answer text, or its beginning when `prefix_only`.
  const char* error;
  bool prefix_only = false;
};

TEST_F(DispatcherTest, ArgumentFailureTexts) {
  const ArgCase cases[] = {
      {"log_message", "{}",
       "invalid args `msg` for command `log_message`: command log_message missing required key "
       "msg"},
      {"log_message", R"({"msg":5})",
       "invalid args `msg` for command `log_message`: invalid type: ", true},
      {"log_message", R"({"msg":"a","level":7})",
       "invalid args `level` for command `log_message`: invalid type: ", true},
      {"set_runtime_debug_enabled", R"({"enabled":true})",
       "invalid args `senderVerboseLogs` for command `set_runtime_debug_enabled`: command "
       "set_runtime_debug_enabled missing required key senderVerboseLogs"},
      {"set_runtime_debug_enabled", R"({"enabled":"true","senderVerboseLogs":1})",
       "invalid args `enabled` for command `set_runtime_debug_enabled`: invalid type: ", true},
      {"get_recent_debug_log_history", R"({"limit":-1})",
       "invalid args `limit` for command `get_recent_debug_log_history`: ", true},
      {"get_recent_debug_log_history", R"({"limit":2.5})",
       "invalid args `limit` for command `get_recent_debug_log_history`: ", true},
      {"start_frame_tick", R"({"fps":4294967296})",
       "invalid args `fps` for command `start_frame_tick`: ", true},
      {"start_frame_tick", R"({"fps":-1})",
       "invalid args `fps` for command `start_frame_tick`: ", true},
      {"start_frame_tick", R"({"fps":1e2})",
       "invalid args `fps` for command `start_frame_tick`: ", true},
      {"send_receiver_key", R"({"key":"back","seq":-1})",
       "invalid args `seq` for command `send_receiver_key`: ", true},
      {"send_receiver_key", R"({"key":"back","seq":2.5})",
       "invalid args `seq` for command `send_receiver_key`: ", true},
      {"send_receiver_key", R"({"key":"back","seq":"7"})",
       "invalid args `seq` for command `send_receiver_key`: ", true},
      {"send_receiver_text", "{}",
       "invalid args `text` for command `send_receiver_text`: command send_receiver_text missing "
       "required key text"},
      {"send_receiver_touch_event", R"({"action":"down","x":"1","y":0,"seq":1})",
       "invalid args `x` for command `send_receiver_touch_event`: ", true},
      {"apply_receiver_window_shape", R"({"radius":1.5})",
       "invalid args `radius` for command `apply_receiver_window_shape`: ", true},
      {"apply_receiver_window_shape", R"({"radius":2147483648})",
       "invalid args `radius` for command `apply_receiver_window_shape`: ", true},
      {"update_receiver_video_surface",
       R"({"x":0,"y":0,"width":1,"height":1,"visible":true,"cutouts":null})",
       "invalid args `cutouts` for command `update_receiver_video_surface`: ", true},
      {"update_receiver_video_surface",
       R"({"x":0,"y":0,"width":1,"height":1,"visible":true,"cutouts":[{"x":1,"y":2,"width":3}]})",
       "invalid args `cutouts` for command `update_receiver_video_surface`: ", true},
      {"update_receiver_video_surface",
       R"({"x":0,"y":0,"width":1,"height":1,"visible":true,"cutouts":[[1,2,3]]})",
       "invalid args `cutouts` for command `update_receiver_video_surface`: ", true},
      {"update_receiver_video_surface",
       R"({"x":0,"y":0,"width":1,"height":1,"visible":true,
           "cutouts":[{"x":1,"y":2,"width":3,"height":4,"radius":null}]})",
       "invalid args `cutouts` for command `update_receiver_video_surface`: ", true},
      {"update_receiver_video_surface",
       R"({"x":0,"y":0,"width":1,"height":1,"visible":true,"cutouts":[],"radius":1.5})",
       "invalid args `radius` for command `update_receiver_video_surface`: ", true},
      {"set_cast_mirror_quality", R"({"resolution":"1080p","fps":4294967296})",
       "invalid args `fps` for command `set_cast_mirror_quality`: ", true},
      {"create_file_browser_window", R"({"payload":5})",
       "invalid args `payload` for command `create_file_browser_window`: invalid type: ", true},
      {"upload_webdav_local_file",
       R"({"localPath":"a","uploadUrl":"b","headers":{"x-qzc-device-id":1}})",
       "invalid args `headers` for command `upload_webdav_local_file`: invalid type: ", true},
      {"run_native_capture_smoke_test", "{}",
       "invalid args `request` for command `run_native_capture_smoke_test`: command "
       "run_native_capture_smoke_test missing required key request"},
      {"auto_upload_mirror_failure_logs", R"({"context":{"protocol":"direct"}})",
       "invalid args `context` for command `auto_upload_mirror_failure_logs`: ", true},
      {"cast_playback_control", R"({"token":"t","protocol":"chromecast","control":"play"})",
       "invalid args `protocol` for command `cast_playback_control`: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    Reply reply = call_text(c.command, c.args);
    EXPECT_FALSE(reply.ok);
    ASSERT_TRUE(reply.value.is_string()) << reply.value;
    const auto text = reply.value.get<std::string>();
    if (c.prefix_only) {
      EXPECT_EQ(text.rfind(c.error, 0), 0u) << text;
      EXPECT_GT(text.size(), std::string(c.error).size()) << "a reason follows";
    } else {
      EXPECT_EQ(text, c.error);
    }
  }
}

TEST_F(DispatcherTest, AValueOfTheWrongTypeNamesWhatWasExpected) {
  Reply reply = call_text("log_message", R"({"msg":5})");
  EXPECT_NE(reply.value.get<std::string>().find("string"), std::string::npos) << reply.value;
}

TEST_F(DispatcherTest, ValidArgumentsReachTheNotAvailableAnswer) {
  // Null optionals are absent, extremes of a range are accepted, cut-outs may omit radius.
  const std::pair<const char*, const char*> cases[] = {
      {"send_receiver_text", R"({"text":"","seq":0,"cursor":-3,"replaceAll":false,"submit":true})"},
      {"send_receiver_text", R"({"text":"","seq":18446744073709551615,"replaceAll":false,
                                  "submit":true})"},
      {"send_receiver_touch_event", R"({"action":"down","x":1,"y":0.25,"seq":1})"},
      {"update_receiver_video_surface",
       R"({"x":-5,"y":0,"width":0,"height":1,"visible":false,
           "cutouts":[{"x":1,"y":2,"width":3,"height":4,"extra":true}]})"},
      {"scan_media_folder", R"({"path":"/tmp"})"},
      {"upload_webdav_local_file", R"({"localPath":"a","uploadUrl":"b","headers":null})"},
  };
  for (const auto& [command, args] : cases) {
    SCOPED_TRACE(std::string(command) + " " + args);
    Reply reply = call_text(command, args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, not_available_text(command));
  }
}

TEST_F(DispatcherTest, EachKindRunsWhereItShould) {
  Reply sync = call("get_direct_start_timeout_policy");
  EXPECT_TRUE(sync.ok);
  EXPECT_EQ(sync.value, 7);
  EXPECT_EQ(sync.thread, main_id_);
  Reply task = call_text("create_file_browser_window", "{}");
  EXPECT_TRUE(task.ok);
  EXPECT_TRUE(task.value.is_null());
  EXPECT_NE(task.thread, main_id_);
  EXPECT_NE(task.thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, SynchronousCallsOnTheMainThreadAnswerBeforeReturning) {
  bool answered_inside = on_main([this] {
    bool answered = false;
    ipc::Call call{"get_direct_start_timeout_policy", json::Value::object(), "main"};
    ipc::Responder responder([&](bool, json::Value) { answered = true; });
    bool handled = dispatcher_->invoke_handler(call, responder);
    return handled && answered;
  });
  EXPECT_TRUE(answered_inside);
}

TEST_F(DispatcherTest, AsynchronousBadArgumentFailsInsideItsTask) {
  // invoke_handler reports the call handled at once; the refusal comes later from a worker.
  auto result = on_main([this] {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    ipc::Call call{"get_device_details", json::Value{{"ip", "10.0.0.2"}, {"port", 70000}}, "main"};
    ipc::Responder responder([promise](bool ok, json::Value value) {
      promise->set_value(Reply{ok, std::move(value), std::this_thread::get_id()});
    });
    bool handled = dispatcher_->invoke_handler(call, responder);
    return std::tuple{handled, std::move(future), responder.is_pending()};
  });
  auto& [handled, future, still_pending] = result;
  EXPECT_TRUE(handled);
  EXPECT_FALSE(still_pending) << "the task took the responder";
  Reply reply = future.get();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value.get<std::string>().rfind(
                "invalid args `port` for command `get_device_details`: ", 0),
            0u);
  EXPECT_NE(reply.thread, main_id_);
}

TEST_F(DispatcherTest, HandlersThatThrowAnswerOnceWithTheCommandName) {
  Reply logic = call_text("open_directory", R"({"path":"x"})");
  EXPECT_FALSE(logic.ok);
  EXPECT_EQ(logic.value, "command open_directory failed: broken");
  Reply other = call_text("open_directory", R"({"path":"int"})");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.value, "command open_directory failed");
  Reply reply = call("create_phone_receiver_window");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "command create_phone_receiver_window failed: window system gone");
  runtime_->stop();
  for (const auto& answers : answers_seen_) {
    EXPECT_EQ(answers->load(), 1);
  }
}

TEST_F(DispatcherTest, ATaskDroppedBeforeItRunsStillAnswers) {
  // No worker will ever run the task: destroying the runtime destroys it unrun.
  runtime_->stop();
  std::atomic<int> answers = 0;
  std::string text;
  {
    ipc::Responder responder([&](bool ok, json::Value value) {
      ++answers;
      EXPECT_FALSE(ok);
      text = value.get<std::string>();
    });
    ipc::Call call{"get_local_ip", json::Value::object(), "main"};
    EXPECT_TRUE(dispatcher_->invoke_handler(call, responder));
    runtime_.reset();
  }
  EXPECT_EQ(answers.load(), 1);
  EXPECT_EQ(text, "command was dropped without an answer");
}

}  // namespace
}  // namespace velmora::commands
