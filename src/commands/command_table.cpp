// The command table. Adding a command means one row here plus its handler in the feature's
// folder; the order of a command's arguments is the order the web user interface's failure
// texts depend on.
#include "commands/command_table.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

namespace velmora::commands {

namespace {

using K = ArgKind;
constexpr auto D = CommandKind::dispatcher;
constexpr auto S = CommandKind::synchronous;
constexpr auto A = CommandKind::asynchronous;

// Argument lists shared by several commands.
constexpr ArgSpec kPath[] = {{"path", K::text}};
constexpr ArgSpec kEnabled[] = {{"enabled", K::flag}};
constexpr ArgSpec kFullscreen[] = {{"fullscreen", K::flag}};
constexpr ArgSpec kMuted[] = {{"muted", K::flag}};
constexpr ArgSpec kIp[] = {{"ip", K::text}};
constexpr ArgSpec kIpPort[] = {{"ip", K::text}, {"port", K::u16}};
constexpr ArgSpec kDeviceId[] = {{"deviceId", K::text}};
constexpr ArgSpec kDeviceSavePath[] = {{"deviceId", K::text}, {"savePath", K::text}};
constexpr ArgSpec kSourceId[] = {{"sourceId", K::text}};
constexpr ArgSpec kFitMode[] = {{"fitMode", K::text}};
constexpr ArgSpec kRtspUrl[] = {{"rtspUrl", K::text}};
constexpr ArgSpec kRtspWait[] = {{"rtspUrl", K::text}, {"timeoutMs", K::opt_u64}};
constexpr ArgSpec kNativeConfig[] = {{"config", K::native_webrtc_config}};
constexpr ArgSpec kTargetIp[] = {{"targetIp", K::opt_text}};
constexpr ArgSpec kSavePath[] = {{"savePath", K::text}};
constexpr ArgSpec kSurface[] = {
    {"x", K::i32},        {"y", K::i32},           {"width", K::i32},     {"height", K::i32},
    {"visible", K::flag}, {"cutouts", K::cutouts}, {"radius", K::opt_i32}};

// Lists used by one command.
constexpr ArgSpec kLogMessage[] = {{"msg", K::text}, {"level", K::opt_text}};
constexpr ArgSpec kLimit[] = {{"limit", K::opt_u64}};
constexpr ArgSpec kRuntimeDebug[] = {{"enabled", K::flag}, {"senderVerboseLogs", K::flag}};
constexpr ArgSpec kShape[] = {{"radius", K::i32}};
constexpr ArgSpec kChrome[] = {{"showKeys", K::flag}};
constexpr ArgSpec kOrientation[] = {{"landscape", K::flag}, {"aspect", K::opt_number}};
constexpr ArgSpec kVertical[] = {{"fullscreen", K::flag}, {"aspect", K::opt_number}};
constexpr ArgSpec kTrayText[] = {{"text", K::text}};
constexpr ArgSpec kFps[] = {{"fps", K::u32}};
constexpr ArgSpec kSaveLogView[] = {{"savePath", K::text}, {"content", K::text}};
constexpr ArgSpec kId[] = {{"id", K::text}};
constexpr ArgSpec kKey[] = {{"key", K::text}, {"seq", K::u64}};
constexpr ArgSpec kText[] = {{"text", K::text},
                             {"seq", K::u64},
                             {"cursor", K::opt_i32},
                             {"replaceAll", K::flag},
                             {"submit", K::flag}};
constexpr ArgSpec kTouch[] = {
    {"action", K::text}, {"x", K::number}, {"y", K::number}, {"seq", K::u64}};
constexpr ArgSpec kPayload[] = {{"payload", K::opt_text}};
constexpr ArgSpec kFailureContext[] = {{"context", K::mirror_failure_context}};
constexpr ArgSpec kDirectStart[] = {
    {"config", K::direct_negotiation_config},
    {"sourceId", K::opt_text},
    {"monitorIndex", K::opt_u32},
    {"monitorHandle", K::opt_u64},
    {"cropX", K::opt_i32},
    {"cropY", K::opt_i32},
    {"cropW", K::opt_u32},
    {"cropH", K::opt_u32},
};
constexpr ArgSpec kCandidate[] = {
    {"candidate", K::text}, {"sdpMLineIndex", K::i32}, {"sdpMid", K::text}};
constexpr ArgSpec kLogs[] = {{"logs", K::text_list}};
constexpr ArgSpec kReceiverIssue[] = {{"issueType", K::text}, {"message", K::opt_text}};
constexpr ArgSpec kRelaunch[] = {
    {"host", K::text}, {"devicePort", K::opt_u16}, {"deviceName", K::text}};
constexpr ArgSpec kAnyRequest[] = {{"request", K::any_value}};
constexpr ArgSpec kSdp[] = {{"sdp", K::text}};
constexpr ArgSpec kStartMirroring[] = {{"rtspUrl", K::text}, {"config", K::mirror_config}};
constexpr ArgSpec kPort[] = {{"port", K::u16}};
constexpr ArgSpec kSmokeTest[] = {{"request", K::rtsp_smoke_test_request}};
constexpr ArgSpec kPlaybackControl[] = {{"token", K::text},       {"protocol", K::cast_protocol},
                                        {"control", K::text},     {"positionMs", K::opt_u64},
                                        {"value", K::opt_number}, {"muted", K::opt_flag}};
constexpr ArgSpec kAfterRevision[] = {{"afterRevision", K::u64}};
constexpr ArgSpec kMirrorQuality[] = {{"resolution", K::text}, {"fps", K::u32}};
constexpr ArgSpec kAdapterId[] = {{"adapterId", K::opt_text}};
constexpr ArgSpec kAdbArgs[] = {{"args", K::text_list}};
constexpr ArgSpec kInstallApk[] = {{"deviceId", K::text}, {"apkPath", K::text}};
constexpr ArgSpec kSearch[] = {{"mode", K::opt_text}, {"knownIp", K::opt_text}};
constexpr ArgSpec kSendCommand[] = {{"params", K::send_command_params}};
constexpr ArgSpec kStartRecording[] = {{"deviceId", K::text},
                                       {"size", K::opt_text},
                                       {"bitRate", K::opt_u32},
                                       {"timeLimit", K::opt_u32}};
constexpr ArgSpec kDownload[] = {{"downloadUrl", K::text},
                                 {"savePath", K::text},
                                 {"expectedFileSize", K::opt_u64},
                                 {"username", K::opt_text},
                                 {"password", K::opt_text}};
constexpr ArgSpec kRecordId[] = {{"recordId", K::text}};
constexpr ArgSpec kStartMediaServer[] = {
    {"path", K::text}, {"port", K::u16}, {"username", K::opt_text}, {"password", K::opt_text}};
constexpr ArgSpec kTranscode[] = {{"id", K::text}, {"options", K::transcode_options}};
constexpr ArgSpec kUpload[] = {{"localPath", K::text},
                               {"uploadUrl", K::text},
                               {"username", K::opt_text},
                               {"password", K::opt_text},
                               {"headers", K::opt_text_map}};

constexpr std::span<const ArgSpec> kNone{};

// The feature that builds a command flips its row: it drops this mark and registers a handler.
constexpr bool kNotBuilt = false;

constexpr CommandSpec kTable[] = {
    // Answered in the dispatcher.
    {"log_message", D, kLogMessage},
    {"get_recent_debug_log_history", D, kLimit},
    {"get_debug_diagnostics", D, kNone},
    {"set_runtime_debug_enabled", D, kRuntimeDebug},
    {"get_abnormal_exit_report", D, kNone},
    {"clear_abnormal_exit_report", D, kNone},
    {"open_main_devtools", D, kNone},
    {"get_local_host_name", D, kNone, kNotBuilt},
    {"get_transfer_receive_enabled", D, kNone},

    // Synchronous handlers: the receiver window.
    {"apply_receiver_window_shape", S, kShape},
    {"apply_receiver_window_chrome", S, kChrome},
    {"apply_receiver_window_orientation", S, kOrientation},
    {"apply_receiver_vertical_fullscreen", S, kVertical},
    {"apply_receiver_window_always_on_top", S, kEnabled},
    {"set_receiver_fullscreen", S, kFullscreen},
    {"get_receiver_window_state", S, kNone},
    // File actions, tray, frame tick and cancellations.
    {"open_file_externally", S, kPath},
    {"reveal_file_in_explorer", S, kPath},
    {"delete_local_file", S, kPath},
    {"read_clipboard_file_paths", S, kNone},
    {"set_tray_autostart", S, kEnabled},
    {"set_tray_mirror_text", S, kTrayText},
    {"start_frame_tick", S, kFps},
    {"stop_frame_tick", S, kNone},
    {"cancel_webdav_upload", S, kNone},
    {"cancel_webdav_download", S, kNone},
    {"cancel_feedback_log_upload", S, kNone},
    {"save_debug_log_view", S, kSaveLogView},
    {"open_directory", S, kPath},
    {"show_in_folder", S, kPath},
    {"open_video_file", S, kPath},
    {"cancel_transcode_task", S, kId},
    {"prewarm_gstreamer", S, kNone},
    // The virtual audio driver.
    {"check_blackhole_device_visible", S, kNone, kNotBuilt},
    {"check_blackhole_driver_installed", S, kNone, kNotBuilt},
    {"check_is_blackhole_default_output", S, kNone, kNotBuilt},
    {"uninstall_audio_driver", S, kNone, kNotBuilt},
    {"check_and_install_audio_driver", S, kNone, kNotBuilt},
    {"reinstall_audio_driver", S, kNone, kNotBuilt},
    // The phone receiver and the cast receiver.
    {"describe_foreground_window", S, kNone, kNotBuilt},
    {"get_receiver_remote_control_status", S, kNone, kNotBuilt},
    {"grab_receiver_window_focus", S, kNone, kNotBuilt},
    {"send_receiver_key", S, kKey, kNotBuilt},
    {"send_receiver_text", S, kText, kNotBuilt},
    {"send_receiver_touch_event", S, kTouch, kNotBuilt},
    {"set_receiver_muted", S, kMuted, kNotBuilt},
    {"set_receiver_remote_control_enabled", S, kEnabled, kNotBuilt},
    {"update_receiver_video_surface", S, kSurface, kNotBuilt},
    {"focus_cast_webview", S, kNone, kNotBuilt},
    {"get_cast_status", S, kNone, kNotBuilt},
    {"set_cast_muted", S, kMuted, kNotBuilt},
    // Answered by the handlers themselves.
    {"get_direct_start_timeout_policy", S, kNone},
    {"probe_native_capture_backend", S, kNone},
    {"list_native_capture_sources", S, kNone},

    // Asynchronous: windows, diagnostics, file previews, log export and feedback.
    {"create_file_browser_window", A, kPayload},
    {"create_debug_log_window", A, kNone},
    {"create_tv_window", A, kNone},
    {"create_phone_receiver_window", A, kNone},
    {"collect_feedback_hardware_diagnostics", A, kNone, kNotBuilt},
    {"read_local_file_bytes", A, kPath},
    {"export_logs", A, kSavePath},
    {"upload_feedback_logs", A, kNone},
    {"auto_upload_crash_logs", A, kNone},
    {"auto_upload_mirror_failure_logs", A, kFailureContext},
    // Mirroring.
    {"start_direct_streaming", A, kDirectStart, kNotBuilt},
    {"add_native_webrtc_candidate", A, kCandidate, kNotBuilt},
    {"auto_save_webrtc_log", A, kLogs, kNotBuilt},
    {"clear_native_webrtc_launch_recommendation_cache", A, kNone, kNotBuilt},
    {"debug_video_source_mapping", A, kNone},
    {"get_native_webrtc_boot_policy", A, kNone, kNotBuilt},
    {"get_rtsp_player_session_count", A, kRtspUrl, kNotBuilt},
    {"get_source_app_icon", A, kSourceId, kNotBuilt},
    {"get_thumbnail", A, kSourceId, kNotBuilt},
    {"get_video_sources", A, kNone, kNotBuilt},
    {"notify_native_webrtc_receiver_issue", A, kReceiverIssue, kNotBuilt},
    {"relaunch_direct_streaming", A, kRelaunch, kNotBuilt},
    {"request_native_webrtc_keyframe", A, kNone, kNotBuilt},
    {"resolve_native_webrtc_launch_recommendation", A, kNativeConfig, kNotBuilt},
    {"run_native_capture_smoke_test", A, kAnyRequest},
    {"set_native_webrtc_answer", A, kSdp, kNotBuilt},
    {"start_mirroring", A, kStartMirroring, kNotBuilt},
    {"start_native_webrtc", A, kNativeConfig, kNotBuilt},
    {"start_signaling_server", A, kPort, kNotBuilt},
    {"stop_direct_streaming", A, kNone, kNotBuilt},
    {"stop_mirroring", A, kNone, kNotBuilt},
    {"stop_native_webrtc", A, kNone, kNotBuilt},
    {"update_direct_fit_mode", A, kFitMode, kNotBuilt},
    {"update_native_webrtc_fit_mode", A, kFitMode, kNotBuilt},
    {"wait_for_rtsp_player_ready", A, kRtspWait, kNotBuilt},
    {"wait_for_rtsp_stream_ready", A, kRtspWait, kNotBuilt},
    {"run_rtsp_smoke_test", A, kSmokeTest, kNotBuilt},
    // Phone and cast receivers.
    {"assess_cast_network", A, kTargetIp, kNotBuilt},
    {"cast_playback_control", A, kPlaybackControl, kNotBuilt},
    {"get_cast_metadata", A, kAfterRevision, kNotBuilt},
    {"get_receiver_pointer_state", A, kNone, kNotBuilt},
    {"get_receiver_status", A, kNone, kNotBuilt},
    {"get_receiver_video_size", A, kNone, kNotBuilt},
    {"restart_discovery_service", A, kNone, kNotBuilt},
    {"set_cast_mirror_quality", A, kMirrorQuality, kNotBuilt},
    {"set_cast_network_adapter", A, kAdapterId, kNotBuilt},
    {"set_cast_receiver_enabled", A, kEnabled, kNotBuilt},
    {"start_receiver", A, kNone, kNotBuilt},
    {"stop_receiver", A, kNone, kNotBuilt},
    {"update_cast_video_surface", A, kSurface, kNotBuilt},
    // Television console and devices.
    {"get_device_details", A, kIpPort, kNotBuilt},
    {"capture_screenshot", A, kDeviceSavePath, kNotBuilt},
    {"check_host_reachable", A, kIp, kNotBuilt},
    {"connect_adb", A, kIpPort, kNotBuilt},
    {"execute_adb_command", A, kAdbArgs, kNotBuilt},
    {"get_local_ip", A, kNone, kNotBuilt},
    {"get_local_ip_for_target", A, kTargetIp, kNotBuilt},
    {"get_local_mac_address", A, kNone, kNotBuilt},
    {"get_network_adapters", A, kNone, kNotBuilt},
    {"get_screen_preview", A, kDeviceId, kNotBuilt},
    {"install_apk", A, kInstallApk, kNotBuilt},
    {"probe_tv_service", A, kIp, kNotBuilt},
    {"scan_local_network", A, kNone, kNotBuilt},
    {"search_devices", A, kSearch, kNotBuilt},
    {"send_command", A, kSendCommand, kNotBuilt},
    {"start_screen_recording", A, kStartRecording, kNotBuilt},
    {"stop_screen_recording", A, kDeviceSavePath, kNotBuilt},
    // Files, media library and transfers.
    {"check_media_server_status", A, kNone, kNotBuilt},
    {"check_transfer_server_status", A, kNone, kNotBuilt},
    {"clear_file_transfer_local_data", A, kNone, kNotBuilt},
    {"download_webdav_remote_file", A, kDownload, kNotBuilt},
    {"ensure_transfer_server_started", A, kNone, kNotBuilt},
    {"load_incoming_file_transfer_records", A, kNone, kNotBuilt},
    {"remove_incoming_file_transfer_record", A, kRecordId, kNotBuilt},
    {"scan_media_folder", A, kPath, kNotBuilt},
    {"set_transfer_receive_enabled", A, kEnabled, kNotBuilt},
    {"start_media_server", A, kStartMediaServer, kNotBuilt},
    {"start_transcode_task", A, kTranscode, kNotBuilt},
    {"stop_media_server", A, kNone, kNotBuilt},
    {"stop_transfer_server", A, kNone, kNotBuilt},
    {"upload_webdav_local_file", A, kUpload, kNotBuilt},
};

static_assert(std::size(kTable) == 135);

struct NameHash {
  using is_transparent = void;

  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

const std::unordered_map<std::string, const CommandSpec*, NameHash, std::equal_to<>>&
index_by_name() {
  static const auto* index = [] {
    auto* map =
        new std::unordered_map<std::string, const CommandSpec*, NameHash, std::equal_to<>>();
    for (const auto& entry : kTable) {
      map->emplace(std::string(entry.name), &entry);
    }
    return map;
  }();
  return *index;
}

}  // namespace

std::span<const CommandSpec> command_table() {
  return kTable;
}

const CommandSpec* find_command(std::string_view name) {
  if (name.size() < kShortestCommandName || name.size() > kLongestCommandName) {
    return nullptr;
  }
  const auto& index = index_by_name();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

std::string_view kind_name(CommandKind kind) {
  switch (kind) {
  case CommandKind::dispatcher:
    return "dispatcher";
  case CommandKind::synchronous:
    return "synchronous";
  case CommandKind::asynchronous:
    return "asynchronous";
  }
  return "?";
}

std::string_view arg_kind_name(ArgKind kind) {
  static constexpr std::array<std::string_view, 26> kNames = {
      "text",
      "flag",
      "u16",
      "u32",
      "u64",
      "i32",
      "number",
      "opt_text",
      "opt_flag",
      "opt_u16",
      "opt_u32",
      "opt_u64",
      "opt_i32",
      "opt_number",
      "opt_text_map",
      "text_list",
      "any_value",
      "cutouts",
      "cast_protocol",
      "mirror_config",
      "native_webrtc_config",
      "direct_negotiation_config",
      "rtsp_smoke_test_request",
      "transcode_options",
      "send_command_params",
      "mirror_failure_context",
  };
  auto index = static_cast<std::size_t>(kind);
  return index < kNames.size() ? kNames[index] : "?";
}

}  // namespace velmora::commands
