// Each command is a plain lambda calling a coroutine function: GCC 12 destroys a coroutine
// lambda's captures twice.
#include "tv_console/tv_console_commands.h"

#include <memory>
#include <utility>

#include "tv_console/adb_commands.h"
#include "tv_console/screen_capture.h"
#include "tv_console/screen_recording.h"
#include "tv_console/send_command.h"

namespace velmora::tv_console {

namespace {

struct Shared {
  TvConsoleDeps deps;
  PreviewFolderPtr previews = std::make_shared<PreviewFolder>();

  devices::AdbRunner runner() const { return {deps.adb, deps.blocking}; }
};

boost::asio::awaitable<std::expected<void, std::string>>
start_recording_task(std::shared_ptr<const Shared> shared,
                     std::string device_id,
                     std::optional<std::string> size,
                     std::optional<std::uint32_t> bit_rate,
                     std::optional<std::uint32_t> time_limit) {
  co_return start_screen_recording(shared->deps.adb, *shared->deps.recording, device_id, size,
                                   bit_rate, time_limit);
}

}  // namespace

void register_tv_console_commands(commands::CommandRegistry& registry, TvConsoleDeps deps) {
  auto shared = std::make_shared<const Shared>(Shared{std::move(deps)});
  registry.async("execute_adb_command", [shared](std::vector<std::string> args) {
    return execute_adb_command(shared->runner(), std::move(args));
  });
  registry.async("install_apk", [shared](std::string device_id, std::string apk_path) {
    return install_apk(shared->runner(), std::move(device_id), std::move(apk_path));
  });
  registry.async("capture_screenshot", [shared](std::string device_id, std::string save_path) {
    return capture_screenshot(shared->runner(), std::move(device_id), std::move(save_path));
  });
  registry.async("get_screen_preview", [shared](std::string device_id) {
    return get_screen_preview(shared->runner(), std::move(device_id), shared->previews);
  });
  registry.async("start_screen_recording",
                 [shared](std::string device_id, std::optional<std::string> size,
                          std::optional<std::uint32_t> bit_rate,
                          std::optional<std::uint32_t> time_limit) {
                   return start_recording_task(shared, std::move(device_id), std::move(size),
                                               bit_rate, time_limit);
                 });
  registry.async("stop_screen_recording", [shared](std::string device_id, std::string save_path) {
    return stop_screen_recording(shared->runner(), *shared->deps.recording, std::move(device_id),
                                 std::move(save_path), shared->deps.stop_settle);
  });
  registry.async("send_command",
                 [](records::SendCommandParams params) { return send_command(std::move(params)); });
}

}  // namespace velmora::tv_console
