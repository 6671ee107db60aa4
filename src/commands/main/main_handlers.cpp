// The built dispatcher-answered and synchronous commands of the main window: file and folder
// actions, tray texts, the frame tick, the direct-start time-out policy and the fixed refusals.
#include <cstdint>
#include <string>

#include "commands/detail/handlers.h"
#include "records/json/record.h"
#include "records/records/gst_cache.h"

namespace velmora::commands::detail {

namespace {

constexpr std::string_view kProbeNativeCaptureText =
    "当前原生采集探针仅实现了 macOS ScreenCaptureKit 版本";
constexpr std::string_view kListNativeCaptureText =
    "当前原生采集源列表仅实现了 macOS ScreenCaptureKit 版本";

Answer open_directory(DispatchContext& context, const Payload& payload) {
  return path_command("open_directory", context.ops.open_directory, payload);
}

Answer show_in_folder(DispatchContext& context, const Payload& payload) {
  return path_command("show_in_folder", context.ops.show_in_folder, payload);
}

Answer open_video_file(DispatchContext& context, const Payload& payload) {
  return path_command("open_video_file", context.ops.open_video_file, payload);
}

Answer start_frame_tick(DispatchContext& context, const Payload& payload) {
  auto fps = json::read_command_arg<std::uint32_t>("start_frame_tick", "fps", payload);
  if (!fps) {
    return std::unexpected(std::move(fps.error()));
  }
  return call_op("start_frame_tick", context.ops.start_frame_tick, *fps);
}

Answer stop_frame_tick(DispatchContext& context, const Payload&) {
  return call_op("stop_frame_tick", context.ops.stop_frame_tick);
}

Answer set_tray_mirror_text(DispatchContext& context, const Payload& payload) {
  auto text = json::read_command_arg<std::string>("set_tray_mirror_text", "text", payload);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  return call_op("set_tray_mirror_text", context.ops.set_tray_mirror_text, *text);
}

Answer set_tray_autostart(DispatchContext& context, const Payload& payload) {
  auto enabled = json::read_command_arg<bool>("set_tray_autostart", "enabled", payload);
  if (!enabled) {
    return std::unexpected(std::move(enabled.error()));
  }
  return call_op("set_tray_autostart", context.ops.set_tray_autostart, *enabled);
}

Answer get_transfer_receive_enabled(DispatchContext& context, const Payload&) {
  if (!context.ops.get_transfer_receive_enabled) {
    return std::unexpected(not_available_text("get_transfer_receive_enabled"));
  }
  return json::Value(context.ops.get_transfer_receive_enabled());
}

Answer get_direct_start_timeout_policy(DispatchContext&, const Payload&) {
  return json::raw_json(json::to_compact(records::direct_start_timeout_policy()));
}

Answer probe_native_capture_backend(DispatchContext&, const Payload&) {
  return std::unexpected(std::string(kProbeNativeCaptureText));
}

Answer list_native_capture_sources(DispatchContext&, const Payload&) {
  return std::unexpected(std::string(kListNativeCaptureText));
}

}  // namespace

void add_app_command_handlers(HandlerMap& handlers);
void add_aux_window_handlers(HandlerMap& handlers);
void add_diagnostics_handlers(HandlerMap& handlers);

void add_main_handlers(HandlerMap& handlers) {
  handlers["get_transfer_receive_enabled"].sync = get_transfer_receive_enabled;
  handlers["open_directory"].sync = open_directory;
  handlers["show_in_folder"].sync = show_in_folder;
  handlers["open_video_file"].sync = open_video_file;
  handlers["start_frame_tick"].sync = start_frame_tick;
  handlers["stop_frame_tick"].sync = stop_frame_tick;
  handlers["set_tray_mirror_text"].sync = set_tray_mirror_text;
  handlers["set_tray_autostart"].sync = set_tray_autostart;
  handlers["get_direct_start_timeout_policy"].sync = get_direct_start_timeout_policy;
  handlers["probe_native_capture_backend"].sync = probe_native_capture_backend;
  handlers["list_native_capture_sources"].sync = list_native_capture_sources;
  add_app_command_handlers(handlers);
  add_aux_window_handlers(handlers);
  add_diagnostics_handlers(handlers);
}

}  // namespace velmora::commands::detail
