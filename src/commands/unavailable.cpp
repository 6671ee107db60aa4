// The one list of commands still waiting for their operations, sorted by name.
#include "commands/unavailable.h"

#include <algorithm>
#include <array>

namespace velmora::commands {

namespace {

constexpr std::string_view kUnavailable[] = {
    "add_native_webrtc_candidate",
    "assess_cast_network",
    "auto_save_webrtc_log",
    "cancel_transcode_task",
    "capture_screenshot",
    "cast_playback_control",
    "check_and_install_audio_driver",
    "check_blackhole_device_visible",
    "check_blackhole_driver_installed",
    "check_host_reachable",
    "check_is_blackhole_default_output",
    "check_media_server_status",
    "check_transfer_server_status",
    "clear_file_transfer_local_data",
    "clear_native_webrtc_launch_recommendation_cache",
    "collect_feedback_hardware_diagnostics",
    "connect_adb",
    "describe_foreground_window",
    "download_webdav_remote_file",
    "ensure_transfer_server_started",
    "execute_adb_command",
    "focus_cast_webview",
    "get_cast_metadata",
    "get_cast_status",
    "get_device_details",
    "get_local_host_name",
    "get_local_ip",
    "get_local_ip_for_target",
    "get_local_mac_address",
    "get_native_webrtc_boot_policy",
    "get_network_adapters",
    "get_receiver_pointer_state",
    "get_receiver_remote_control_status",
    "get_receiver_status",
    "get_receiver_video_size",
    "get_rtsp_player_session_count",
    "get_screen_preview",
    "get_source_app_icon",
    "get_thumbnail",
    "get_video_sources",
    "grab_receiver_window_focus",
    "install_apk",
    "load_incoming_file_transfer_records",
    "notify_native_webrtc_receiver_issue",
    "prewarm_gstreamer",
    "probe_tv_service",
    "reinstall_audio_driver",
    "relaunch_direct_streaming",
    "remove_incoming_file_transfer_record",
    "request_native_webrtc_keyframe",
    "resolve_native_webrtc_launch_recommendation",
    "restart_discovery_service",
    "run_rtsp_smoke_test",
    "scan_local_network",
    "scan_media_folder",
    "search_devices",
    "send_command",
    "send_receiver_key",
    "send_receiver_text",
    "send_receiver_touch_event",
    "set_cast_mirror_quality",
    "set_cast_muted",
    "set_cast_network_adapter",
    "set_cast_receiver_enabled",
    "set_native_webrtc_answer",
    "set_receiver_muted",
    "set_receiver_remote_control_enabled",
    "set_transfer_receive_enabled",
    "start_direct_streaming",
    "start_media_server",
    "start_mirroring",
    "start_native_webrtc",
    "start_receiver",
    "start_screen_recording",
    "start_signaling_server",
    "start_transcode_task",
    "stop_direct_streaming",
    "stop_media_server",
    "stop_mirroring",
    "stop_native_webrtc",
    "stop_receiver",
    "stop_screen_recording",
    "stop_transfer_server",
    "uninstall_audio_driver",
    "update_cast_video_surface",
    "update_direct_fit_mode",
    "update_native_webrtc_fit_mode",
    "update_receiver_video_surface",
    "upload_webdav_local_file",
    "wait_for_rtsp_player_ready",
    "wait_for_rtsp_stream_ready",
};

}  // namespace

std::span<const std::string_view> unavailable_commands() {
  return kUnavailable;
}

bool is_unavailable(std::string_view command) {
  return std::binary_search(std::begin(kUnavailable), std::end(kUnavailable), command);
}

}  // namespace velmora::commands
