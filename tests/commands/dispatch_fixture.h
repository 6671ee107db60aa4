// A dispatcher over a headless shell whose loop runs on its own "main" thread, a real runtime
// and recording fake operations: calls go in from the test thread as a transport's would.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime.h"
#include "commands/dispatcher.h"
#include "platform/shell/app_config.h"
#include "platform/shell/headless_shell.h"
#include "records/json/record.h"

namespace velmora::commands::testing {

struct Reply {
  bool ok = false;
  json::Value value;
  std::thread::id thread;
};

// What the fake operations saw, in order.
struct OpLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, json::Value>> events;

  void add(std::string line) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(line));
  }

  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class DispatchFixture : public ::testing::Test {
protected:
  void SetUp() override {
    shell::AppConfig config;
    config.identifier = "tv.velmora.commands.test";
    shell_ = shell::create_headless_shell(config, {});
    std::promise<std::thread::id> started;
    auto started_future = started.get_future();
    main_ = std::thread([this] { shell_->run(); });
    shell_->post_to_main([&started] { started.set_value(std::this_thread::get_id()); });
    main_id_ = started_future.get();

    auto runtime = app::Runtime::create({.workers = 2, .blocking_threads = 1});
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    runtime_ = std::move(*runtime);

    context_.shell = shell_.get();
    context_.io = &runtime_->io();
    context_.post_to_main = [this](std::function<void()> fn) {
      shell_->post_to_main(std::move(fn));
    };
    context_.main_thread = main_id_;
    install_fake_ops(context_.ops);
    dispatcher_ = make_dispatcher(context_);
  }

  void TearDown() override {
    if (runtime_) {
      runtime_->stop();
    }
    shell_->post_to_main([this] { shell_->exit(0); });
    main_.join();
    dispatcher_.reset();
  }

  void install_fake_ops(Operations& ops) {
    auto path_op = [this](std::string name) {
      return [this, name](const std::string& path) -> Outcome {
        log_.add(name + " " + path);
        if (path == "fail") {
          return std::unexpected(std::string("spawn failed (os error 2)"));
        }
        return {};
      };
    };
    ops.open_directory = path_op("open_directory");
    ops.show_in_folder = path_op("show_in_folder");
    ops.open_video_file = path_op("open_video_file");
    ops.start_frame_tick = [this](std::uint32_t fps) {
      log_.add("start_frame_tick " + std::to_string(fps));
    };
    ops.stop_frame_tick = [this] {
      log_.add("stop_frame_tick");
    };
    ops.set_tray_mirror_text = [this](const std::string& text) {
      log_.add("set_tray_mirror_text " + text);
    };
    ops.set_tray_autostart = [this](bool on) {
      log_.add(std::string("set_tray_autostart ") + (on ? "true" : "false"));
    };
    ops.get_transfer_receive_enabled = [] {
      return false;
    };
    ops.show_phone_receiver_window = [this](bool user_requested) -> Outcome {
      log_.add(std::string("show_phone_receiver_window ") + (user_requested ? "true" : "false"));
      if (phone_window_error_ == "throw") {
        throw std::runtime_error("window system gone");
      }
      if (!phone_window_error_.empty()) {
        return std::unexpected(phone_window_error_);
      }
      return {};
    };
    install_fake_diagnostics_ops(ops);
    install_fake_app_command_ops(ops);
    ops.emit = [this](const std::string& name, const json::Value& payload) {
      std::lock_guard lock(log_.mutex);
      log_.events.emplace_back(name, payload);
    };
  }

  // The diagnostics and receiver-window operations log what they got and fail with
  // `diagnostics_error_` when it is set.
  void install_fake_diagnostics_ops(Operations& ops) {
    auto flag = [](bool b) {
      return std::string(b ? "true" : "false");
    };
    auto aspect_text = [](std::optional<double> aspect) {
      return aspect ? json::write_compact(json::Value(*aspect)) : std::string("none");
    };
    auto outcome = [this](std::string line) -> Outcome {
      log_.add(std::move(line));
      if (!diagnostics_error_.empty()) {
        return std::unexpected(diagnostics_error_);
      }
      return {};
    };
    ops.get_abnormal_exit_report = [this]() -> std::expected<json::Value, std::string> {
      log_.add("get_abnormal_exit_report");
      if (!diagnostics_error_.empty()) {
        return std::unexpected(diagnostics_error_);
      }
      return abnormal_exit_report_;
    };
    ops.clear_abnormal_exit_report = [outcome] {
      return outcome("clear_abnormal_exit_report");
    };
    ops.get_debug_diagnostics =
        [this]() -> std::expected<records::DebugSessionSummary, std::string> {
      log_.add("get_debug_diagnostics");
      if (!diagnostics_error_.empty()) {
        return std::unexpected(diagnostics_error_);
      }
      return debug_summary_;
    };
    ops.set_runtime_debug_enabled =
        [this, flag](bool enabled,
                     bool verbose) -> std::expected<records::RuntimeDebugConfig, std::string> {
      log_.add("set_runtime_debug_enabled " + flag(enabled) + " " + flag(verbose));
      if (!diagnostics_error_.empty()) {
        return std::unexpected(diagnostics_error_);
      }
      return records::RuntimeDebugConfig{enabled, verbose, "2025-03-01T14:22:05.123+08:00"};
    };
    ops.apply_receiver_window_shape = [outcome](std::int32_t radius) {
      return outcome("apply_receiver_window_shape " + std::to_string(radius));
    };
    ops.apply_receiver_window_chrome = [outcome, flag](bool show_keys) {
      return outcome("apply_receiver_window_chrome " + flag(show_keys));
    };
    ops.apply_receiver_window_orientation =
        [outcome, flag, aspect_text](bool landscape, std::optional<double> aspect) {
          return outcome("apply_receiver_window_orientation " + flag(landscape) + " " +
                         aspect_text(aspect));
        };
    ops.apply_receiver_vertical_fullscreen =
        [outcome, flag, aspect_text](bool fullscreen, std::optional<double> aspect) {
          return outcome("apply_receiver_vertical_fullscreen " + flag(fullscreen) + " " +
                         aspect_text(aspect));
        };
    ops.apply_receiver_window_always_on_top = [outcome, flag](bool enabled) {
      return outcome("apply_receiver_window_always_on_top " + flag(enabled));
    };
    ops.set_receiver_fullscreen = [outcome, flag](bool fullscreen) {
      return outcome("set_receiver_fullscreen " + flag(fullscreen));
    };
    ops.get_receiver_window_state =
        [this]() -> std::expected<records::ReceiverWindowState, std::string> {
      log_.add("get_receiver_window_state");
      if (!diagnostics_error_.empty()) {
        return std::unexpected(diagnostics_error_);
      }
      return records::ReceiverWindowState{true, false};
    };
  }

  // The log, file, cancel and upload operations log what they got and fail with `app_error_`
  // when it is set.
  void install_fake_app_command_ops(Operations& ops) {
    auto fail_or = [this]<class T>(T value) -> std::expected<T, std::string> {
      if (!app_error_.empty()) {
        return std::unexpected(app_error_);
      }
      return value;
    };
    auto outcome = [this](std::string line) -> Outcome {
      log_.add(std::move(line));
      if (!app_error_.empty()) {
        return std::unexpected(app_error_);
      }
      return {};
    };
    ops.log_message = [this](const std::string& msg, const std::optional<std::string>& level) {
      log_.add("log_message " + msg + " " + level.value_or("none"));
    };
    ops.get_recent_debug_log_history = [this, fail_or](std::optional<std::uint64_t> limit) {
      log_.add("get_recent_debug_log_history " + (limit ? std::to_string(*limit) : "none"));
      return fail_or(std::vector<records::DebugLogEntry>{
          {"2025-03-04T10:11:12", "abc", "frontend", "info", "[Frontend][session:abc] hi"},
          {"2025-03-04T10:11:13", std::nullopt, "core", "warn", "two\nlines"}});
    };
    ops.save_debug_log_view = [outcome](const std::string& path, const std::string& content) {
      return outcome("save_debug_log_view " + path + " " + content);
    };
    auto path_op = [outcome](std::string name) {
      return [outcome, name](const std::string& path) {
        return outcome(name + " " + path);
      };
    };
    ops.open_file_externally = path_op("open_file_externally");
    ops.reveal_file_in_explorer = path_op("reveal_file_in_explorer");
    ops.delete_local_file = path_op("delete_local_file");
    ops.read_local_file_bytes = [this, fail_or](const std::string& path) {
      log_.add("read_local_file_bytes " + path);
      return fail_or(std::string("\x00\x7f\x80\xff", 4));
    };
    ops.read_clipboard_file_paths = [this, fail_or] {
      log_.add("read_clipboard_file_paths");
      return fail_or(std::vector<std::string>{"/tmp/a b.txt", "/tmp/a b.txt"});
    };
    ops.cancel_webdav_upload = [outcome] {
      return outcome("cancel_webdav_upload");
    };
    ops.cancel_webdav_download = [outcome] {
      return outcome("cancel_webdav_download");
    };
    ops.cancel_feedback_log_upload = [outcome] {
      return outcome("cancel_feedback_log_upload");
    };
    ops.open_main_devtools = [outcome] {
      return outcome("open_main_devtools");
    };
    ops.export_logs = [this, fail_or](const std::string& path) {
      log_.add("export_logs " + path);
      return fail_or(path);
    };
    auto upload = [this](std::string line) -> boost::asio::awaitable<UploadAnswer> {
      log_.add(std::move(line));
      if (!app_error_.empty()) {
        co_return std::unexpected(app_error_);
      }
      co_return records::FeedbackUploadResult{7, "https://logs.example/x.zip", "x.zip", false};
    };
    ops.upload_feedback_logs = [upload] {
      return upload("upload_feedback_logs");
    };
    ops.auto_upload_mirror_failure_logs =
        [upload](const records::MirrorFailureAutoUploadContext& context) {
          return upload("auto_upload_mirror_failure_logs " + context.protocol + " " +
                        context.stage);
        };
    ops.auto_upload_crash_logs = [upload] {
      return upload("auto_upload_crash_logs");
    };
  }

  // Sends one call as a transport would and waits for its answer.
  Reply call(const std::string& cmd, json::CommandPayload payload = json::Value::object()) {
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    ipc::Responder responder([answers, promise](bool ok, json::Value value) {
      if (answers->fetch_add(1) == 0) {
        promise->set_value(Reply{ok, std::move(value), std::this_thread::get_id()});
      }
    });
    dispatcher_->call_handler()(ipc::Call{cmd, std::move(payload), "main"}, std::move(responder));
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << cmd << " was never answered";
      return {};
    }
    Reply reply = future.get();
    answers_seen_.push_back(answers);
    return reply;
  }

  Reply call_text(const std::string& cmd, std::string_view args_json) {
    auto args = json::parse(args_json);
    EXPECT_TRUE(args.has_value()) << args_json;
    return call(cmd, args.value_or(json::Value::object()));
  }

  // Runs on the main thread and waits: the shell's model is read where it is written.
  template <class F>
  auto on_main(F fn) {
    using R = decltype(fn());
    std::promise<R> done;
    auto future = done.get_future();
    shell_->post_to_main([&] { done.set_value(fn()); });
    return future.get();
  }

  shell::HeadlessShellPtr shell_;
  std::thread main_;
  std::thread::id main_id_;
  std::unique_ptr<app::Runtime> runtime_;
  DispatchContext context_;
  DispatcherPtr dispatcher_;
  OpLog log_;
  std::string phone_window_error_;
  std::string diagnostics_error_;
  std::string app_error_;
  json::Value abnormal_exit_report_ = json::Value::object();
  records::DebugSessionSummary debug_summary_;
  std::vector<std::shared_ptr<std::atomic<int>>> answers_seen_;
};

}  // namespace velmora::commands::testing
