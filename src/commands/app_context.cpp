// Binds the dispatcher's operations to the application's own.
#include "commands/app_context.h"

#include "app/app.h"
#include "app/file_actions.h"
#include "app/frame_tick.h"
#include "diagnostics/context.h"
#include "diagnostics/debug_diagnostics.h"
#include "diagnostics/debug_settings.h"
#include "diagnostics/receiver_window.h"
#include "diagnostics/runtime_state.h"
#include "diagnostics/wiring.h"
#include "feedback/feedback_commands.h"
#include "feedback/upload_session.h"
#include "local_files/app_commands.h"
#include "local_files/cancel_slot.h"
#include "local_files/file_commands.h"
#include "logs/log_bundle.h"
#include "logs/log_history.h"
#include "platform/clipboard/clipboard.h"
#include "records/records/local_server.h"

namespace velmora::commands {

namespace {

// The tray's labels and check marks; before the tray exists these do nothing.
void update_tray(app::MediaServerState& state,
                 const std::function<void(const app::TrayMenuHandles&)>& update) {
  auto tray = state.tray.lock();
  if (!tray) {
    return;
  }
  const auto& handles = **tray;
  if (handles && handles->shell != nullptr) {
    update(*handles);
  }
}

// Runs a receiver-window operation over the window's current dependencies; without a bound
// window surface there is no window to style.
template <class F>
auto with_receiver_window(app::App& app, F fn) -> decltype(fn(diagnostics::ReceiverWindowDeps{})) {
  auto deps = diagnostics::receiver_window_deps(app);
  if (deps.surface == nullptr) {
    return std::unexpected(std::string(diagnostics::kReceiverWindowMissing));
  }
  return fn(deps);
}

void bind_diagnostics_ops(app::App& app, Operations& ops) {
  namespace diag = velmora::diagnostics;
  ops.get_abnormal_exit_report = [] {
    return diag::get_abnormal_exit_report(diag::default_context());
  };
  ops.clear_abnormal_exit_report = [] {
    return diag::clear_abnormal_exit_report(diag::default_context());
  };
  ops.get_debug_diagnostics = [] {
    return diag::get_debug_diagnostics(diag::default_context());
  };
  ops.set_runtime_debug_enabled = [](bool enabled, bool sender_verbose_logs) {
    return diag::set_runtime_debug_enabled(diag::default_context(), enabled, sender_verbose_logs);
  };
  app::App* a = &app;
  ops.apply_receiver_window_shape = [a](std::int32_t radius) {
    return with_receiver_window(*a, [&](const diag::ReceiverWindowDeps& deps) {
      return diag::apply_receiver_window_shape(deps, radius);
    });
  };
  ops.apply_receiver_window_chrome = [a](bool show_keys) {
    return with_receiver_window(*a, [&](const diag::ReceiverWindowDeps& deps) {
      return diag::apply_receiver_window_chrome(deps, show_keys);
    });
  };
  ops.apply_receiver_window_orientation = [a](bool landscape, std::optional<double> aspect) {
    return with_receiver_window(*a, [&](const diag::ReceiverWindowDeps& deps) {
      return diag::apply_receiver_window_orientation(deps, landscape, aspect);
    });
  };
  ops.apply_receiver_vertical_fullscreen = [a](bool fullscreen, std::optional<double> aspect) {
    return with_receiver_window(*a, [&](const diag::ReceiverWindowDeps& deps) {
      return diag::apply_receiver_vertical_fullscreen(deps, fullscreen, aspect);
    });
  };
  ops.apply_receiver_window_always_on_top = [a](bool enabled) {
    return with_receiver_window(*a, [&](const diag::ReceiverWindowDeps& deps) {
      return diag::apply_receiver_window_always_on_top(deps, enabled);
    });
  };
  ops.set_receiver_fullscreen = [a](bool fullscreen) {
    return with_receiver_window(*a, [&](const diag::ReceiverWindowDeps& deps) {
      return diag::set_receiver_fullscreen(deps, fullscreen);
    });
  };
  ops.get_receiver_window_state = [a] {
    return with_receiver_window(*a, [](const diag::ReceiverWindowDeps& deps) {
      return diag::get_receiver_window_state(deps);
    });
  };
}

void bind_log_ops(const app::Launcher& launch, Operations& ops) {
  ops.log_message = [](const std::string& msg, const std::optional<std::string>& level) {
    logs::log_message(msg, level);
  };
  ops.get_recent_debug_log_history = [](std::optional<std::uint64_t> limit) {
    return logs::get_recent_debug_log_history(diagnostics::default_context().log_dir, limit);
  };
  ops.save_debug_log_view = [](const std::string& save_path, const std::string& content) {
    return logs::save_debug_log_view(save_path, content);
  };
  ops.export_logs = [launch](const std::string& save_path) {
    return logs::export_logs(
        logs::default_bundle_deps(diagnostics::default_context()), save_path,
        [&launch](const std::string& path) { local_files::open_folder_and_select(launch, path); });
  };
}

void bind_small_command_ops(app::App& app, const app::Launcher& launch, Operations& ops) {
  ops.open_file_externally = [launch](const std::string& path) {
    return local_files::open_file_externally(launch, path);
  };
  ops.reveal_file_in_explorer = [launch](const std::string& path) {
    return local_files::reveal_file_in_explorer(launch, path);
  };
  ops.delete_local_file = [](const std::string& path) {
    return local_files::delete_local_file(path);
  };
  ops.read_local_file_bytes = [](const std::string& path) {
    return local_files::read_local_file_bytes(path);
  };
  ops.read_clipboard_file_paths = [] {
    return local_files::read_clipboard_file_paths(clipboard::read_uri_list);
  };
  ops.cancel_webdav_upload = [&app] {
    return local_files::cancel_transfer(app.states.webdav_upload.cancel_flag);
  };
  ops.cancel_webdav_download = [&app] {
    return local_files::cancel_transfer(app.states.webdav_download.cancel_flag);
  };
  ops.cancel_feedback_log_upload = [&app] {
    return local_files::cancel_transfer(app.states.feedback_log_upload.cancel_flag);
  };
  // The shell has no call that opens the inspector yet; the window check still answers.
  ops.open_main_devtools = [&app] {
    return local_files::open_main_devtools(
        app.shell, [&app](const std::string& label) { (void)app.shell.open_devtools(label); });
  };
}

void bind_feedback_ops(app::App& app, Operations& ops) {
  auto deps = [&app] {
    return feedback::default_upload_deps(app.runtime.blocking());
  };
  auto& slot = app.states.feedback_log_upload.cancel_flag;
  ops.upload_feedback_logs = [deps, &slot]() -> boost::asio::awaitable<UploadAnswer> {
    const auto upload = deps();
    co_return co_await feedback::upload_feedback_logs(upload, slot);
  };
  ops.auto_upload_mirror_failure_logs =
      [deps, &slot](const records::MirrorFailureAutoUploadContext& context)
      -> boost::asio::awaitable<UploadAnswer> {
    const auto upload = deps();
    const auto failure = context;
    co_return co_await feedback::auto_upload_mirror_failure_logs(
        upload, slot, feedback::RecentFailureTable::process(), failure);
  };
  ops.auto_upload_crash_logs = [deps, &slot]() -> boost::asio::awaitable<UploadAnswer> {
    const auto upload = deps();
    const auto ctx = diagnostics::default_context();
    co_return co_await feedback::auto_upload_crash_logs(
        upload, slot, [&ctx] { return diagnostics::get_abnormal_exit_report(ctx); });
  };
}

}  // namespace

DispatchContext make_app_dispatch_context(app::App& app) {
  DispatchContext context;
  context.shell = &app.shell;
  context.io = &app.runtime.io();
  context.post_to_main = [&app](std::function<void()> fn) {
    app.post_to_main(std::move(fn));
  };

  app::Launcher launch = [&app](const std::vector<std::string>& argv) {
    return app.shell.spawn_detached(argv);
  };
  Operations& ops = context.ops;
  ops.open_directory = [launch](const std::string& path) {
    return app::open_directory(launch, path);
  };
  ops.show_in_folder = [launch](const std::string& path) {
    return app::show_in_folder(launch, path);
  };
  ops.open_video_file = [launch](const std::string& path) {
    return app::open_video_file(launch, path);
  };
  ops.start_frame_tick = [&app](std::uint32_t fps) {
    app::start_frame_tick(
        app.states.frame_tick, fps,
        [&app](boost::asio::awaitable<void> task) { app.spawn(std::move(task), "frame_tick"); },
        app::real_frame_tick_deps());
  };
  ops.stop_frame_tick = [&app] {
    app::stop_frame_tick(app.states.frame_tick);
  };
  ops.set_tray_mirror_text = [&app](const std::string& text) {
    update_tray(app.states.media_server, [&](const app::TrayMenuHandles& handles) {
      (void)handles.shell->set_menu_text(handles.mirror, text);
    });
  };
  ops.set_tray_autostart = [&app](bool enabled) {
    update_tray(app.states.media_server, [&](const app::TrayMenuHandles& handles) {
      (void)handles.shell->set_menu_checked(handles.autostart, enabled);
    });
  };
  ops.get_transfer_receive_enabled = [] {
    return records::get_transfer_receive_enabled();
  };
  ops.show_phone_receiver_window = [&app](bool user_requested) -> Outcome {
    if (!app.neighbours.show_phone_receiver_window) {
      return std::unexpected(std::string("phone receiver window is not available"));
    }
    return app.neighbours.show_phone_receiver_window(app, user_requested);
  };
  ops.emit = [](const std::string& name, const json::Value& payload) {
    ipc::emit(name, payload);
  };
  bind_diagnostics_ops(app, ops);
  bind_log_ops(launch, ops);
  bind_small_command_ops(app, launch, ops);
  bind_feedback_ops(app, ops);
  return context;
}

}  // namespace velmora::commands
