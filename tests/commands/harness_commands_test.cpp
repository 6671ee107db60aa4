// The dispatcher as the test harness serves it: one JSON line per call over standard input
// and output.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include <gtest/gtest.h>

#include "arg_samples.h"
#include "commands/dispatcher.h"
#include "commands/registry.h"
#include "harness/harness_process.h"
#include "records/json/value.h"

namespace velmora::commands {
namespace {

using harness::testing::HarnessProcess;

class HarnessCommands : public ::testing::Test {
protected:
  void SetUp() override {
    std::string templ =
        (std::filesystem::temp_directory_path() / "velmora-commands-XXXXXX").string();
    dir_ = ::mkdtemp(templ.data());
    harness_ = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--stdio", "--data-dir", dir_.string()},
        (dir_ / "stderr.txt").string());
    ASSERT_TRUE(harness_->started());
    // A harness that does not answer its first call fails every test here, never skips.
    auto probe = call("get_direct_start_timeout_policy");
    ASSERT_EQ(probe["ok"], true) << probe.dump();
  }

  void TearDown() override {
    harness_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  json::Value call(const std::string& cmd, json::Value args = json::Value::object()) {
    int id = ++next_id_;
    harness_->write_line(
        json::write_compact(json::Value{{"id", id}, {"cmd", cmd}, {"args", args}}));
    for (;;) {
      auto line = harness_->read_line();
      if (!line) {
        ADD_FAILURE() << "no answer for " << cmd;
        return nullptr;
      }
      auto value = json::parse(*line);
      if (!value || value->contains("event")) {
        if (value) {
          events_.push_back(*value);
        }
        continue;
      }
      if ((*value)["id"] == id) {
        return *value;
      }
    }
  }

  json::Value error_of(const std::string& cmd, json::Value args = json::Value::object()) {
    auto answer = call(cmd, std::move(args));
    EXPECT_EQ(answer["ok"], false) << cmd << " " << answer.dump();
    return answer.value("error", json::Value(nullptr));
  }

  // Where the harness keeps its log folder under the data folder.
  std::filesystem::path log_dir() const { return dir_ / "tv.zuno.velmora.cast.pc" / "logs"; }

  void write_log_file(const std::string& name, const std::string& text) const {
    std::ofstream(log_dir() / name) << text;
  }

  std::filesystem::path dir_;
  std::unique_ptr<HarnessProcess> harness_;
  std::vector<json::Value> events_;
  int next_id_ = 0;
};

TEST_F(HarnessCommands, EveryNameResolvesAndUnavailableOnesSaySo) {
  for (const auto& entry : command_table()) {
    const std::string name(entry.name);
    if (name == "start_frame_tick") {
      continue;  // its events would flood the rest of the walk
    }
    // These write, delete or upload for real; they have their own tests.
    if (name == "save_debug_log_view" || name == "export_logs" || name == "delete_local_file" ||
        name == "open_file_externally" || name == "upload_feedback_logs" ||
        name == "auto_upload_mirror_failure_logs" || name == "auto_upload_crash_logs") {
      continue;
    }
    // These run the machine's adb, whose server they would start or restart.
    if (name == "connect_adb" || name == "get_device_details" || name == "execute_adb_command" ||
        name == "install_apk" || name == "capture_screenshot" || name == "get_screen_preview" ||
        name == "start_screen_recording" || name == "stop_screen_recording") {
      continue;
    }
    // These bind UDP 8297 / 8296 and advertise over mDNS; their tests run in namespaces of their
    // own.
    if (name == "ensure_transfer_server_started" || name == "start_media_server") {
      continue;
    }
    auto answer = call(name, testing::valid_args(entry));
    ASSERT_TRUE(answer.is_object()) << name;
    if (!entry.built) {
      EXPECT_EQ(answer["error"], not_available_text(name)) << answer.dump();
    } else {
      EXPECT_NE(answer.value("error", json::Value("")).get<std::string>().rfind("invalid args", 0),
                0u)
          << answer.dump();
    }
  }
}

TEST_F(HarnessCommands, UnknownNamesAndArgumentFailures) {
  for (const std::string name : {"Log_message", "log_message ", "get_Cast_status", "x"}) {
    EXPECT_EQ(error_of(name), "Command " + name + " not found");
  }
  EXPECT_EQ(error_of("log_message"),
            "invalid args `msg` for command `log_message`: command log_message missing required "
            "key msg");
  EXPECT_EQ(error_of("send_receiver_text")
                .get<std::string>()
                .rfind("invalid args `text` for command `send_receiver_text`: ", 0),
            0u);
  auto fps = error_of("start_frame_tick", json::Value{{"fps", 4294967296}});
  EXPECT_EQ(fps.get<std::string>().rfind("invalid args `fps` for command `start_frame_tick`: ", 0),
            0u);
  // An asynchronous command refuses from its task; the answer form is the same.
  auto port = error_of("get_device_details", json::Value{{"ip", "10.0.0.2"}, {"port", -1}});
  EXPECT_EQ(
      port.get<std::string>().rfind("invalid args `port` for command `get_device_details`: ", 0),
      0u);
}

TEST_F(HarnessCommands, BuiltSynchronousCommandsAnswerAsSpecified) {
  auto policy = call("get_direct_start_timeout_policy", json::Value{{"ignored", true}});
  EXPECT_EQ(json::write_compact(policy["result"]), R"({"budget_ms":26000,"guard_margin_ms":3000})");
  EXPECT_EQ(error_of("probe_native_capture_backend"),
            "当前原生采集探针仅实现了 macOS ScreenCaptureKit 版本");
  EXPECT_EQ(error_of("list_native_capture_sources"),
            "当前原生采集源列表仅实现了 macOS ScreenCaptureKit 版本");
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, json::Value>>{
           {"set_tray_mirror_text", {{"text", "停止镜像"}}},
           {"set_tray_autostart", {{"enabled", true}}},
           {"open_directory", {{"path", dir_.string()}}},
           {"start_frame_tick", {{"fps", 1000}}},
           {"stop_frame_tick", json::Value::object()},
           // Neither can fail: an unknown task and a second prewarm still answer null.
           {"cancel_transcode_task", {{"id", "no-such-task"}}},
           {"prewarm_gstreamer", json::Value::object()},
           {"prewarm_gstreamer", json::Value::object()},
       }) {
    auto answer = call(cmd, args);
    EXPECT_EQ(answer["ok"], true) << cmd << " " << answer.dump();
    EXPECT_TRUE(answer["result"].is_null()) << cmd;
  }
}

TEST_F(HarnessCommands, AuxiliaryWindowsOpenAndASecondCallSucceeds) {
  for (const char* cmd :
       {"create_tv_window", "create_debug_log_window", "create_file_browser_window"}) {
    for (int round = 0; round < 2; ++round) {
      auto answer = call(cmd, json::Value{{"payload", "{\"ip\":\"10.0.0.9\"}"}});
      EXPECT_EQ(answer["ok"], true) << cmd << " " << answer.dump();
    }
  }
  // The event is delivered by the main loop and may follow the answer.
  auto is_target = [](const json::Value& e) {
    return e.value("event", "") == "file-browser-open-target" &&
           e["payload"] == "{\"ip\":\"10.0.0.9\"}";
  };
  bool target_event = std::any_of(events_.begin(), events_.end(), is_target);
  while (!target_event) {
    auto line = harness_->read_line(std::chrono::seconds(10));
    if (!line) {
      break;
    }
    auto value = json::parse(*line);
    target_event = value && is_target(*value);
  }
  EXPECT_TRUE(target_event) << "the second call hands the target to the open page";
}

TEST_F(HarnessCommands, DevtoolsOpenTheMainWindowsInspector) {
  auto answer = call("open_main_devtools", json::Value::object());
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  // The inspector is opened from the main loop, before the next call is handled there.
  auto log = call("__harness_shell_log", json::Value::object());
  ASSERT_EQ(log["ok"], true);
  auto opened = std::count_if(log["result"].begin(), log["result"].end(), [](const auto& c) {
    return c.value("op", "") == "open_devtools" && c.value("label", "") == "main";
  });
  EXPECT_EQ(opened, 1);
}

constexpr const char* kNoEvidence = R"({"dump":null,"has_abnormal_exit":false,)"
                                    R"("has_crash_evidence":false,"has_dump":false,)"
                                    R"("has_panic":false,"panic":null})";

TEST_F(HarnessCommands, AbnormalExitEvidenceIsReportedAndCleared) {
  // A fresh data folder: the first start finds nothing.
  auto empty = call("get_abnormal_exit_report");
  ASSERT_EQ(empty["ok"], true) << empty.dump();
  EXPECT_EQ(json::write_compact(empty["result"]), kNoEvidence);

  write_log_file("panic_latest.json", R"({"message":"boom","location":"a.cpp:1"})");
  write_log_file("crash_dump_latest.json", "{not json");
  write_log_file("crash_latest.dmp", "MDMP");
  auto panic = call("get_abnormal_exit_report")["result"];
  EXPECT_EQ(panic["has_panic"], true);
  EXPECT_EQ(panic["has_crash_evidence"], true);
  EXPECT_EQ(panic["has_dump"], false);  // an unreadable note counts as absent
  EXPECT_EQ(panic["has_abnormal_exit"], false);
  EXPECT_EQ(panic["panic"]["message"], "boom");
  EXPECT_FALSE(panic.contains("report"));

  write_log_file("last_abnormal_exit.json", "half a report");
  auto raw = call("get_abnormal_exit_report")["result"];
  EXPECT_EQ(raw["has_abnormal_exit"], true);
  EXPECT_EQ(json::write_compact(raw["report"]), R"({"raw":"half a report"})");
  EXPECT_EQ(raw["report_path"], (log_dir() / "last_abnormal_exit.json").string());

  auto cleared = call("clear_abnormal_exit_report");
  EXPECT_EQ(cleared["ok"], true) << cleared.dump();
  EXPECT_TRUE(cleared["result"].is_null());
  EXPECT_EQ(json::write_compact(call("get_abnormal_exit_report")["result"]), kNoEvidence);
  // The dump itself and the run's own record stay.
  EXPECT_TRUE(std::filesystem::exists(log_dir() / "crash_latest.dmp"));
  EXPECT_TRUE(std::filesystem::exists(log_dir() / "runtime_state.json"));
  // Clearing again with nothing left succeeds.
  EXPECT_EQ(call("clear_abnormal_exit_report")["ok"], true);
}

TEST_F(HarnessCommands, RuntimeDebugSwitchIsSavedAndSeenByTheDiagnostics) {
  auto before = call("get_debug_diagnostics", json::Value{{"unasked", 1}});
  ASSERT_EQ(before["ok"], true) << before.dump();
  EXPECT_EQ(before["result"]["runtime_debug_enabled"], false);
  EXPECT_EQ(before["result"]["build_profile"], "release");
  // The running session is the one that recorded itself as running at start-up.
  const auto& state = before["result"]["runtime_state"];
  EXPECT_EQ(state["status"], "running");
  EXPECT_EQ(state["note"], "application_startup");
  EXPECT_EQ(state["session_id"], before["result"]["session_id"]);
  EXPECT_EQ(before["result"]["log_dir"], log_dir().string());

  auto saved = call("set_runtime_debug_enabled",
                    json::Value{{"enabled", true}, {"senderVerboseLogs", false}});
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  const auto& config = saved["result"];
  ASSERT_TRUE(config["updated_at"].is_string()) << saved.dump();
  const std::string updated_at = config["updated_at"].get<std::string>();
  EXPECT_TRUE(std::regex_match(updated_at, std::regex(R"(\d{4}-\d\d-\d\dT[0-9:.]+[+-]\d\d:\d\d)")))
      << updated_at;
  EXPECT_EQ(json::write_compact(config),
            R"({"enabled":true,"native_webrtc_sender_verbose_logs":false,"updated_at":")" +
                updated_at + "\"}");
  EXPECT_TRUE(std::filesystem::exists(log_dir() / "debug_runtime_config.json"));

  auto after = call("get_debug_diagnostics")["result"];
  EXPECT_EQ(after["runtime_debug_enabled"], true);
  EXPECT_EQ(after["runtime_debug_sender_verbose_logs"], false);
  EXPECT_EQ(after["debug_mode"], "runtime-debug");
  EXPECT_EQ(after["log_level"], "debug");

  // A refused argument leaves the saved switch alone.
  EXPECT_EQ(
      error_of("set_runtime_debug_enabled", json::Value{{"enabled", false}})
          .get<std::string>()
          .rfind("invalid args `senderVerboseLogs` for command `set_runtime_debug_enabled`: ", 0),
      0u);
  EXPECT_EQ(call("get_debug_diagnostics")["result"]["runtime_debug_enabled"], true);
}

TEST_F(HarnessCommands, FrontEndLinesAppearInTheHistory) {
  auto logged = call("log_message", json::Value{{"msg", "harness marker 7f3a"}, {"level", "warn"}});
  ASSERT_EQ(logged["ok"], true) << logged.dump();
  EXPECT_TRUE(logged["result"].is_null());
  auto history = call("get_recent_debug_log_history", json::Value{{"limit", 500}});
  ASSERT_EQ(history["ok"], true) << history.dump();
  ASSERT_TRUE(history["result"].is_array());
  auto entries = history["result"];
  auto marker = std::find_if(entries.begin(), entries.end(), [](const json::Value& e) {
    return e["message"].get<std::string>().find("harness marker 7f3a") != std::string::npos;
  });
  ASSERT_NE(marker, entries.end()) << history.dump();
  EXPECT_EQ((*marker)["source"], "frontend");
  EXPECT_EQ((*marker)["level"], "warn");
  EXPECT_EQ(error_of("get_recent_debug_log_history", json::Value{{"limit", -1}})
                .get<std::string>()
                .rfind("invalid args `limit` for command `get_recent_debug_log_history`: ", 0),
            0u);
}

TEST_F(HarnessCommands, ExportWritesAZipAndFilesReadBackAsBytes) {
  (void)call("log_message", json::Value{{"msg", "before export"}});
  const auto zip = dir_ / "out" / "bundle.zip";
  auto exported = call("export_logs", json::Value{{"savePath", zip.string()}});
  ASSERT_EQ(exported["ok"], true) << exported.dump();
  EXPECT_EQ(exported["result"], zip.string());
  std::ifstream in(zip, std::ios::binary);
  std::string head(4, '\0');
  in.read(head.data(), 4);
  EXPECT_EQ(head, std::string("PK\x03\x04", 4));

  const auto small = dir_ / "small.bin";
  std::ofstream(small, std::ios::binary) << std::string("\x00\xff"
                                                        "A",
                                                        3);
  auto bytes = call("read_local_file_bytes", json::Value{{"path", small.string()}});
  ASSERT_EQ(bytes["ok"], true) << bytes.dump();
  EXPECT_EQ(json::write_compact(bytes["result"]), "[0,255,65]");
  EXPECT_EQ(error_of("read_local_file_bytes", json::Value{{"path", (dir_ / "none").string()}}),
            "文件不存在");

  auto deleted = call("delete_local_file", json::Value{{"path", small.string()}});
  EXPECT_EQ(deleted["ok"], true) << deleted.dump();
  EXPECT_FALSE(std::filesystem::exists(small));
  EXPECT_EQ(error_of("delete_local_file", json::Value{{"path", small.string()}}), "文件不存在");
  EXPECT_EQ(error_of("delete_local_file", json::Value{{"path", dir_.string()}}),
            "当前仅支持删除文件");
  // Nothing is running: cancelling answers null.
  for (const char* cmd :
       {"cancel_feedback_log_upload", "cancel_webdav_upload", "cancel_webdav_download"}) {
    auto answer = call(cmd);
    EXPECT_EQ(answer["ok"], true) << cmd << " " << answer.dump();
    EXPECT_TRUE(answer["result"].is_null()) << cmd;
  }
}

TEST_F(HarnessCommands, ReceiverWindowStateNeedsTheWindow) {
  EXPECT_EQ(error_of("get_receiver_window_state"), "phone receiver window is not available");
  EXPECT_EQ(error_of("set_receiver_fullscreen", json::Value{{"fullscreen", true}}),
            "phone receiver window is not available");

  auto opened = call("create_phone_receiver_window");
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  auto state = call("get_receiver_window_state");
  ASSERT_EQ(state["ok"], true) << state.dump();
  EXPECT_EQ(json::write_compact(state["result"]),
            R"({"fullscreen":false,"verticalFullscreen":false})");
  auto shaped = call("apply_receiver_window_shape", json::Value{{"radius", 16}});
  EXPECT_EQ(shaped["ok"], true) << shaped.dump();
  EXPECT_TRUE(shaped["result"].is_null());
}

}  // namespace
}  // namespace velmora::commands
