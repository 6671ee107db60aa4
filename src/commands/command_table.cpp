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
constexpr auto kD = CommandKind::dispatcher;
constexpr auto kS = CommandKind::synchronous;
constexpr auto kA = CommandKind::asynchronous;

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

constexpr CommandSpec kTable[] = {
    // Answered in the dispatcher.
    {"log_message", kD, kLogMessage},
    {"get_recent_debug_log_history", kD, kLimit},
    {"get_debug_diagnostics", kD, kNone},
    {"set_runtime_debug_enabled", kD, kRuntimeDebug},
    {"get_abnormal_exit_report", kD, kNone},
    {"clear_abnormal_exit_report", kD, kNone},
    {"open_main_devtools", kD, kNone},
    {"get_local_host_name", kD, kNone},
    {"get_transfer_receive_enabled", kD, kNone},

    // Synchronous handlers: the receiver window.
    {"apply_receiver_window_shape", kS, kShape},
    {"apply_receiver_window_chrome", kS, kChrome},
    {"apply_receiver_window_orientation", kS, kOrientation},
    {"apply_receiver_vertical_fullscreen", kS, kVertical},
    {"apply_receiver_window_always_on_top", kS, kEnabled},
    {"set_receiver_fullscreen", kS, kFullscreen},
    {"get_receiver_window_state", kS, kNone},
    // File actions, tray, frame tick and cancellations.
    {"open_file_externally", kS, kPath},
    {"reveal_file_in_explorer", kS, kPath},
    {"delete_local_file", kS, kPath},
    {"read_clipboard_file_paths", kS, kNone},
    {"set_tray_autostart", kS, kEnabled},
    {"set_tray_mirror_text", kS, kTrayText},
    {"start_frame_tick", kS, kFps},
    {"stop_frame_tick", kS, kNone},
    {"cancel_webdav_upload", kS, kNone},
    {"cancel_webdav_download", kS, kNone},
    {"cancel_feedback_log_upload", kS, kNone},
    {"save_debug_log_view", kS, kSaveLogView},
    {"open_directory", kS, kPath},
    {"show_in_folder", kS, kPath},
    {"open_video_file", kS, kPath},
    {"cancel_transcode_task", kS, kId},
    {"prewarm_gstreamer", kS, kNone},
    // The virtual audio driver.
    {"check_blackhole_device_visible", kS, kNone},
    {"check_blackhole_driver_installed", kS, kNone},
    {"check_is_blackhole_default_output", kS, kNone},
    {"uninstall_audio_driver", kS, kNone},
    {"check_and_install_audio_driver", kS, kNone},
    {"reinstall_audio_driver", kS, kNone},
    // The phone receiver and the cast receiver.
    {"describe_foreground_window", kS, kNone},
    {"get_receiver_remote_control_status", kS, kNone},
    {"grab_receiver_window_focus", kS, kNone},
    {"send_receiver_key", kS, kKey},
    {"send_receiver_text", kS, kText},
    {"send_receiver_touch_event", kS, kTouch},
    {"set_receiver_muted", kS, kMuted},
    {"set_receiver_remote_control_enabled", kS, kEnabled},
    {"update_receiver_video_surface", kS, kSurface},
    {"focus_cast_webview", kS, kNone},
    {"get_cast_status", kS, kNone},
    {"set_cast_muted", kS, kMuted},
    // Answered by the handlers themselves.
    {"get_direct_start_timeout_policy", kS, kNone},
    {"probe_native_capture_backend", kS, kNone},
    {"list_native_capture_sources", kS, kNone},

    // Asynchronous: windows, diagnostics, file previews, log export and feedback.
    {"create_file_browser_window", kA, kPayload},
    {"create_debug_log_window", kA, kNone},
    {"create_tv_window", kA, kNone},
    {"create_phone_receiver_window", kA, kNone},
    {"collect_feedback_hardware_diagnostics", kA, kNone},
    {"read_local_file_bytes", kA, kPath},
    {"export_logs", kA, kSavePath},
    {"upload_feedback_logs", kA, kNone},
    {"auto_upload_crash_logs", kA, kNone},
    {"auto_upload_mirror_failure_logs", kA, kFailureContext},
    // Mirroring.
    {"start_direct_streaming", kA, kDirectStart},
    {"add_native_webrtc_candidate", kA, kCandidate},
    {"auto_save_webrtc_log", kA, kLogs},
    {"clear_native_webrtc_launch_recommendation_cache", kA, kNone},
    {"debug_video_source_mapping", kA, kNone},
    {"get_native_webrtc_boot_policy", kA, kNone},
    {"get_rtsp_player_session_count", kA, kRtspUrl},
    {"get_source_app_icon", kA, kSourceId},
    {"get_thumbnail", kA, kSourceId},
    {"get_video_sources", kA, kNone},
    {"notify_native_webrtc_receiver_issue", kA, kReceiverIssue},
    {"relaunch_direct_streaming", kA, kRelaunch},
    {"request_native_webrtc_keyframe", kA, kNone},
    {"resolve_native_webrtc_launch_recommendation", kA, kNativeConfig},
    {"run_native_capture_smoke_test", kA, kAnyRequest},
    {"set_native_webrtc_answer", kA, kSdp},
    {"start_mirroring", kA, kStartMirroring},
    {"start_native_webrtc", kA, kNativeConfig},
    {"start_signaling_server", kA, kPort},
    {"stop_direct_streaming", kA, kNone},
    {"stop_mirroring", kA, kNone},
    {"stop_native_webrtc", kA, kNone},
    {"update_direct_fit_mode", kA, kFitMode},
    {"update_native_webrtc_fit_mode", kA, kFitMode},
    {"wait_for_rtsp_player_ready", kA, kRtspWait},
    {"wait_for_rtsp_stream_ready", kA, kRtspWait},
    {"run_rtsp_smoke_test", kA, kSmokeTest},
    // Phone and cast receivers.
    {"assess_cast_network", kA, kTargetIp},
    {"cast_playback_control", kA, kPlaybackControl},
    {"get_cast_metadata", kA, kAfterRevision},
    {"get_receiver_pointer_state", kA, kNone},
    {"get_receiver_status", kA, kNone},
    {"get_receiver_video_size", kA, kNone},
    {"restart_discovery_service", kA, kNone},
    {"set_cast_mirror_quality", kA, kMirrorQuality},
    {"set_cast_network_adapter", kA, kAdapterId},
    {"set_cast_receiver_enabled", kA, kEnabled},
    {"start_receiver", kA, kNone},
    {"stop_receiver", kA, kNone},
    {"update_cast_video_surface", kA, kSurface},
    // Television console and devices.
    {"get_device_details", kA, kIpPort},
    {"capture_screenshot", kA, kDeviceSavePath},
    {"check_host_reachable", kA, kIp},
    {"connect_adb", kA, kIpPort},
    {"execute_adb_command", kA, kAdbArgs},
    {"get_local_ip", kA, kNone},
    {"get_local_ip_for_target", kA, kTargetIp},
    {"get_local_mac_address", kA, kNone},
    {"get_network_adapters", kA, kNone},
    {"get_screen_preview", kA, kDeviceId},
    {"install_apk", kA, kInstallApk},
    {"probe_tv_service", kA, kIp},
    {"scan_local_network", kA, kNone},
    {"search_devices", kA, kSearch},
    {"send_command", kA, kSendCommand},
    {"start_screen_recording", kA, kStartRecording},
    {"stop_screen_recording", kA, kDeviceSavePath},
    // Files, media library and transfers.
    {"check_media_server_status", kA, kNone},
    {"check_transfer_server_status", kA, kNone},
    {"clear_file_transfer_local_data", kA, kNone},
    {"download_webdav_remote_file", kA, kDownload},
    {"ensure_transfer_server_started", kA, kNone},
    {"load_incoming_file_transfer_records", kA, kNone},
    {"remove_incoming_file_transfer_record", kA, kRecordId},
    {"scan_media_folder", kA, kPath},
    {"set_transfer_receive_enabled", kA, kEnabled},
    {"start_media_server", kA, kStartMediaServer},
    {"start_transcode_task", kA, kTranscode},
    {"stop_media_server", kA, kNone},
    {"stop_transfer_server", kA, kNone},
    {"upload_webdav_local_file", kA, kUpload},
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
