// Each command reads its declared arguments and calls the shell's operation on the main thread.
#include "app/app_commands.h"

#include "app/file_actions.h"
#include "app/frame_tick.h"
#include "app/tray.h"

namespace velmora::app {

void register_app_commands(commands::CommandRegistry& registry, App& app) {
  Launcher launch = [&app](const std::vector<std::string>& argv) {
    return app.shell.spawn_detached(argv);
  };
  registry.sync("open_directory",
                [launch](const std::string& path) { return open_directory(launch, path); });
  registry.sync("show_in_folder",
                [launch](const std::string& path) { return show_in_folder(launch, path); });
  registry.sync("open_video_file",
                [launch](const std::string& path) { return open_video_file(launch, path); });
  registry.sync("start_frame_tick", [&app](std::uint32_t fps) {
    start_frame_tick(
        app.states.frame_tick, fps,
        [&app](boost::asio::awaitable<void> task) { app.spawn(std::move(task), "frame_tick"); },
        real_frame_tick_deps());
  });
  registry.sync("stop_frame_tick", [&app] { stop_frame_tick(app.states.frame_tick); });
  registry.sync("set_tray_mirror_text", [&app](const std::string& text) {
    return set_tray_mirror_text(app.states.media_server, text);
  });
  registry.sync("set_tray_autostart", [&app](bool enabled) {
    return set_tray_autostart(app.states.media_server, enabled);
  });
}

}  // namespace velmora::app
