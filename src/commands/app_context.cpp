// Binds the dispatcher's operations to the application's own.
#include "commands/app_context.h"

#include "app/app.h"
#include "app/file_actions.h"
#include "app/frame_tick.h"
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
  return context;
}

}  // namespace velmora::commands
