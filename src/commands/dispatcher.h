// The command dispatcher: every command call of every window enters here, is looked up in the
// command table and is answered exactly once, on the main thread or from a runtime task.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/command_table.h"
#include "ipc/ipc.h"
#include "records/json/value.h"
#include "records/records/command_requests.h"
#include "records/records/feedback.h"
#include "records/records/gst_cache.h"
#include "records/records/receiver_status.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace velmora::shell {
class Shell;
}  // namespace velmora::shell

namespace velmora::commands {

using Outcome = std::expected<void, std::string>;
using UploadAnswer = std::expected<records::FeedbackUploadResult, std::string>;

// The implementing operations the built handlers call, as functions so tests inject fakes.
// All run on the main thread.
struct Operations {
  std::function<Outcome(const std::string& path)> open_directory;
  std::function<Outcome(const std::string& path)> show_in_folder;
  std::function<Outcome(const std::string& path)> open_video_file;
  std::function<void(std::uint32_t fps)> start_frame_tick;
  std::function<void()> stop_frame_tick;
  std::function<void(const std::string& text)> set_tray_mirror_text;
  std::function<void(bool enabled)> set_tray_autostart;
  std::function<bool()> get_transfer_receive_enabled;
  std::function<Outcome(bool user_requested)> show_phone_receiver_window;
  // Diagnostics: the abnormal-exit evidence, the summary and the runtime debug switch.
  std::function<std::expected<json::Value, std::string>()> get_abnormal_exit_report;
  std::function<Outcome()> clear_abnormal_exit_report;
  std::function<std::expected<records::DebugSessionSummary, std::string>()> get_debug_diagnostics;
  std::function<std::expected<records::RuntimeDebugConfig, std::string>(bool enabled,
                                                                        bool sender_verbose_logs)>
      set_runtime_debug_enabled;
  // The phone receiver window's styling and state.
  std::function<Outcome(std::int32_t radius)> apply_receiver_window_shape;
  std::function<Outcome(bool show_keys)> apply_receiver_window_chrome;
  std::function<Outcome(bool landscape, std::optional<double> aspect)>
      apply_receiver_window_orientation;
  std::function<Outcome(bool fullscreen, std::optional<double> aspect)>
      apply_receiver_vertical_fullscreen;
  std::function<Outcome(bool enabled)> apply_receiver_window_always_on_top;
  std::function<Outcome(bool fullscreen)> set_receiver_fullscreen;
  std::function<std::expected<records::ReceiverWindowState, std::string>()>
      get_receiver_window_state;
  // The application log: front-end lines, the newest file read back, a view saved to a file.
  std::function<void(const std::string& msg, const std::optional<std::string>& level)> log_message;
  std::function<std::expected<std::vector<records::DebugLogEntry>, std::string>(
      std::optional<std::uint64_t> limit)>
      get_recent_debug_log_history;
  std::function<Outcome(const std::string& save_path, const std::string& content)>
      save_debug_log_view;
  // Local files and the clipboard's file list.
  std::function<Outcome(const std::string& path)> open_file_externally;
  std::function<Outcome(const std::string& path)> reveal_file_in_explorer;
  std::function<Outcome(const std::string& path)> delete_local_file;
  std::function<std::expected<std::string, std::string>(const std::string& path)>
      read_local_file_bytes;
  std::function<std::expected<std::vector<std::string>, std::string>()> read_clipboard_file_paths;
  // Set the running transfer's cancel flag, if any.
  std::function<Outcome()> cancel_webdav_upload;
  std::function<Outcome()> cancel_webdav_download;
  std::function<Outcome()> cancel_feedback_log_upload;
  std::function<Outcome()> open_main_devtools;
  // Called from the command's runtime task, on its thread: the log bundle written to
  // `save_path` (answered unchanged) and the three feedback uploads.
  std::function<std::expected<std::string, std::string>(const std::string& save_path)> export_logs;
  std::function<boost::asio::awaitable<UploadAnswer>()> upload_feedback_logs;
  std::function<boost::asio::awaitable<UploadAnswer>(
      const records::MirrorFailureAutoUploadContext& context)>
      auto_upload_mirror_failure_logs;
  std::function<boost::asio::awaitable<UploadAnswer>()> auto_upload_crash_logs;
  // Any thread.
  std::function<void(const std::string& name, const json::Value& payload)> emit;
};

// What the dispatcher and its handlers need; everything must outlive the dispatcher.
struct DispatchContext {
  // Windows for the auxiliary-window commands; main thread only.
  shell::Shell* shell = nullptr;
  // The shared runtime that runs the asynchronous commands.
  boost::asio::io_context* io = nullptr;
  // From any thread: runs the function on the main thread.
  std::function<void(std::function<void()>)> post_to_main;
  // Calls arriving on another thread (the harness's reader) are posted to the main thread.
  std::thread::id main_thread = std::this_thread::get_id();
  Operations ops;
};

class Dispatcher {
public:
  virtual ~Dispatcher() = default;

  // true: a known command; the call and responder were taken and get exactly one answer.
  // false: unknown; both are left untouched. Any thread.
  virtual bool invoke_handler(ipc::Call& call, ipc::Responder& responder) = 0;

  // For ipc::set_call_handler: invoke_handler, and "Command <name> not found" when it refuses.
  virtual ipc::CallHandler call_handler() = 0;
};

using DispatcherPtr = std::unique_ptr<Dispatcher>;

DispatcherPtr make_dispatcher(DispatchContext context);

// "<command> is not available in this build": the answer of a command whose operation is not
// linked yet, after its arguments have been read.
std::string not_available_text(std::string_view command);

}  // namespace velmora::commands
