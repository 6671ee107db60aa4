// The command table against its golden copy, and every name through the dispatcher: where it
// runs, the order its arguments are read in and what a refused argument says.
#include <algorithm>
#include <set>
#include <sstream>

#include "arg_samples.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "commands/registry.h"
#include "dispatch_fixture.h"

namespace velmora::commands {
namespace {

using testing::bad_value;
using testing::DispatchFixture;
using testing::good_value;
using testing::is_optional;
using testing::Reply;
using testing::valid_args;

// name, kind, then key:kind for each argument in reading order.
constexpr const char* kGolden[] = {
    "log_message dispatcher msg:text,level:opt_text",
    "get_recent_debug_log_history dispatcher limit:opt_u64",
    "get_debug_diagnostics dispatcher ",
    "set_runtime_debug_enabled dispatcher enabled:flag,senderVerboseLogs:flag",
    "get_abnormal_exit_report dispatcher ",
    "clear_abnormal_exit_report dispatcher ",
    "open_main_devtools dispatcher ",
    "get_local_host_name dispatcher ",
    "get_transfer_receive_enabled dispatcher ",
    "apply_receiver_window_shape synchronous radius:i32",
    "apply_receiver_window_chrome synchronous showKeys:flag",
    "apply_receiver_window_orientation synchronous landscape:flag,aspect:opt_number",
    "apply_receiver_vertical_fullscreen synchronous fullscreen:flag,aspect:opt_number",
    "apply_receiver_window_always_on_top synchronous enabled:flag",
    "set_receiver_fullscreen synchronous fullscreen:flag",
    "get_receiver_window_state synchronous ",
    "open_file_externally synchronous path:text",
    "reveal_file_in_explorer synchronous path:text",
    "delete_local_file synchronous path:text",
    "read_clipboard_file_paths synchronous ",
    "set_tray_autostart synchronous enabled:flag",
    "set_tray_mirror_text synchronous text:text",
    "start_frame_tick synchronous fps:u32",
    "stop_frame_tick synchronous ",
    "cancel_webdav_upload synchronous ",
    "cancel_webdav_download synchronous ",
    "cancel_feedback_log_upload synchronous ",
    "save_debug_log_view synchronous savePath:text,content:text",
    "open_directory synchronous path:text",
    "show_in_folder synchronous path:text",
    "open_video_file synchronous path:text",
    "cancel_transcode_task synchronous id:text",
    "prewarm_gstreamer synchronous ",
    "check_blackhole_device_visible synchronous ",
    "check_blackhole_driver_installed synchronous ",
    "check_is_blackhole_default_output synchronous ",
    "uninstall_audio_driver synchronous ",
    "check_and_install_audio_driver synchronous ",
    "reinstall_audio_driver synchronous ",
    "describe_foreground_window synchronous ",
    "get_receiver_remote_control_status synchronous ",
    "grab_receiver_window_focus synchronous ",
    "send_receiver_key synchronous key:text,seq:u64",
    "send_receiver_text synchronous text:text,seq:u64,cursor:opt_i32,replaceAll:flag,submit:flag",
    "send_receiver_touch_event synchronous action:text,x:number,y:number,seq:u64",
    "set_receiver_muted synchronous muted:flag",
    "set_receiver_remote_control_enabled synchronous enabled:flag",
    "update_receiver_video_surface synchronous "
    "x:i32,y:i32,width:i32,height:i32,visible:flag,cutouts:cutouts,radius:opt_i32",
    "focus_cast_webview synchronous ",
    "get_cast_status synchronous ",
    "set_cast_muted synchronous muted:flag",
    "get_direct_start_timeout_policy synchronous ",
    "probe_native_capture_backend synchronous ",
    "list_native_capture_sources synchronous ",
    "create_file_browser_window asynchronous payload:opt_text",
    "create_debug_log_window asynchronous ",
    "create_tv_window asynchronous ",
    "create_phone_receiver_window asynchronous ",
    "collect_feedback_hardware_diagnostics asynchronous ",
    "read_local_file_bytes asynchronous path:text",
    "export_logs asynchronous savePath:text",
    "upload_feedback_logs asynchronous ",
    "auto_upload_crash_logs asynchronous ",
    "auto_upload_mirror_failure_logs asynchronous context:mirror_failure_context",
    "start_direct_streaming asynchronous "
    "config:direct_negotiation_config,sourceId:opt_text,monitorIndex:opt_u32,monitorHandle:opt_u64,"
    "cropX:opt_i32,cropY:opt_i32,cropW:opt_u32,cropH:opt_u32",
    "add_native_webrtc_candidate asynchronous candidate:text,sdpMLineIndex:i32,sdpMid:text",
    "auto_save_webrtc_log asynchronous logs:text_list",
    "clear_native_webrtc_launch_recommendation_cache asynchronous ",
    "debug_video_source_mapping asynchronous ",
    "get_native_webrtc_boot_policy asynchronous ",
    "get_rtsp_player_session_count asynchronous rtspUrl:text",
    "get_source_app_icon asynchronous sourceId:text",
    "get_thumbnail asynchronous sourceId:text",
    "get_video_sources asynchronous ",
    "notify_native_webrtc_receiver_issue asynchronous issueType:text,message:opt_text",
    "relaunch_direct_streaming asynchronous host:text,devicePort:opt_u16,deviceName:text",
    "request_native_webrtc_keyframe asynchronous ",
    "resolve_native_webrtc_launch_recommendation asynchronous config:native_webrtc_config",
    "run_native_capture_smoke_test asynchronous request:any_value",
    "set_native_webrtc_answer asynchronous sdp:text",
    "start_mirroring asynchronous rtspUrl:text,config:mirror_config",
    "start_native_webrtc asynchronous config:native_webrtc_config",
    "start_signaling_server asynchronous port:u16",
    "stop_direct_streaming asynchronous ",
    "stop_mirroring asynchronous ",
    "stop_native_webrtc asynchronous ",
    "update_direct_fit_mode asynchronous fitMode:text",
    "update_native_webrtc_fit_mode asynchronous fitMode:text",
    "wait_for_rtsp_player_ready asynchronous rtspUrl:text,timeoutMs:opt_u64",
    "wait_for_rtsp_stream_ready asynchronous rtspUrl:text,timeoutMs:opt_u64",
    "run_rtsp_smoke_test asynchronous request:rtsp_smoke_test_request",
    "assess_cast_network asynchronous targetIp:opt_text",
    "cast_playback_control asynchronous "
    "token:text,protocol:cast_protocol,control:text,positionMs:opt_u64,value:opt_number,muted:opt_"
    "flag",
    "get_cast_metadata asynchronous afterRevision:u64",
    "get_receiver_pointer_state asynchronous ",
    "get_receiver_status asynchronous ",
    "get_receiver_video_size asynchronous ",
    "restart_discovery_service asynchronous ",
    "set_cast_mirror_quality asynchronous resolution:text,fps:u32",
    "set_cast_network_adapter asynchronous adapterId:opt_text",
    "set_cast_receiver_enabled asynchronous enabled:flag",
    "start_receiver asynchronous ",
    "stop_receiver asynchronous ",
    "update_cast_video_surface asynchronous "
    "x:i32,y:i32,width:i32,height:i32,visible:flag,cutouts:cutouts,radius:opt_i32",
    "get_device_details asynchronous ip:text,port:u16",
    "capture_screenshot asynchronous deviceId:text,savePath:text",
    "check_host_reachable asynchronous ip:text",
    "connect_adb asynchronous ip:text,port:u16",
    "execute_adb_command asynchronous args:text_list",
    "get_local_ip asynchronous ",
    "get_local_ip_for_target asynchronous targetIp:opt_text",
    "get_local_mac_address asynchronous ",
    "get_network_adapters asynchronous ",
    "get_screen_preview asynchronous deviceId:text",
    "install_apk asynchronous deviceId:text,apkPath:text",
    "probe_tv_service asynchronous ip:text",
    "scan_local_network asynchronous ",
    "search_devices asynchronous mode:opt_text,knownIp:opt_text",
    "send_command asynchronous params:send_command_params",
    "start_screen_recording asynchronous "
    "deviceId:text,size:opt_text,bitRate:opt_u32,timeLimit:opt_u32",
    "stop_screen_recording asynchronous deviceId:text,savePath:text",
    "check_media_server_status asynchronous ",
    "check_transfer_server_status asynchronous ",
    "clear_file_transfer_local_data asynchronous ",
    "download_webdav_remote_file asynchronous "
    "downloadUrl:text,savePath:text,expectedFileSize:opt_u64,username:opt_text,password:opt_text",
    "ensure_transfer_server_started asynchronous ",
    "load_incoming_file_transfer_records asynchronous ",
    "remove_incoming_file_transfer_record asynchronous recordId:text",
    "scan_media_folder asynchronous path:text",
    "set_transfer_receive_enabled asynchronous enabled:flag",
    "start_media_server asynchronous path:text,port:u16,username:opt_text,password:opt_text",
    "start_transcode_task asynchronous id:text,options:transcode_options",
    "stop_media_server asynchronous ",
    "stop_transfer_server asynchronous ",
    "upload_webdav_local_file asynchronous "
    "localPath:text,uploadUrl:text,username:opt_text,password:opt_text,headers:opt_text_map",
};

std::string describe(const CommandSpec& entry) {
  std::string out = std::string(entry.name) + " " + std::string(kind_name(entry.kind)) + " ";
  for (std::size_t i = 0; i < entry.args.size(); ++i) {
    out += (i ? "," : "") + std::string(entry.args[i].key) + ":" +
           std::string(arg_kind_name(entry.args[i].kind));
  }
  return out;
}

TEST(CommandTable, MatchesTheGoldenTable) {
  auto table = command_table();
  ASSERT_EQ(table.size(), std::size(kGolden));
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(describe(table[i]), kGolden[i]);
  }
}

TEST(CommandTable, CountsNamesAndLengths) {
  std::map<CommandKind, int> counts;
  std::set<std::string_view> names;
  std::size_t shortest = 100;
  std::size_t longest = 0;
  for (const auto& entry : command_table()) {
    ++counts[entry.kind];
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    shortest = std::min(shortest, entry.name.size());
    longest = std::max(longest, entry.name.size());
    EXPECT_TRUE(std::all_of(entry.name.begin(), entry.name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || c == '_';
    })) << entry.name;
    EXPECT_EQ(find_command(entry.name), &entry);
  }
  EXPECT_EQ(counts[CommandKind::dispatcher], 9);
  EXPECT_EQ(counts[CommandKind::synchronous], 45);
  EXPECT_EQ(counts[CommandKind::asynchronous], 81);
  EXPECT_EQ(shortest, kShortestCommandName);
  EXPECT_EQ(longest, kLongestCommandName);
}

std::string arg_error_prefix(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

bool starts_with(const json::Value& value, const std::string& prefix) {
  return value.is_string() && value.get<std::string>().rfind(prefix, 0) == 0;
}

// Every built command answers null from a handler that reads its declared arguments, the way a
// feature's typed handler does; the others are left to the dispatcher.
Answer read_then_null(const CommandSpec* row, const Payload& payload) {
  if (auto checked = check_declared_args(*row, payload); !checked) {
    return std::unexpected(checked.error());
  }
  return json::Value(nullptr);
}

boost::asio::awaitable<Answer> read_then_null_task(const CommandSpec* row, Payload payload) {
  co_return read_then_null(row, payload);
}

CommandRegistry stub_registry() {
  CommandRegistry registry;
  for (const auto& entry : command_table()) {
    if (!entry.built) {
      continue;
    }
    const CommandSpec* row = &entry;
    if (entry.kind == CommandKind::asynchronous) {
      registry.add_async(entry.name, [row](Payload payload) {
        return read_then_null_task(row, std::move(payload));
      });
    } else {
      registry.add_sync(entry.name,
                        [row](const Payload& payload) { return read_then_null(row, payload); });
    }
  }
  return registry;
}

class EveryCommand : public DispatchFixture {
protected:
  void SetUp() override {
    DispatchFixture::SetUp();
    use(stub_registry());
  }
};

TEST_F(EveryCommand, RunsWhereItsKindSaysAndAcceptsValidArguments) {
  for (const auto& entry : command_table()) {
    SCOPED_TRACE(std::string(entry.name));
    Reply reply = call(std::string(entry.name), valid_args(entry));
    if (entry.kind == CommandKind::asynchronous) {
      EXPECT_NE(reply.thread, main_id_);
      EXPECT_NE(reply.thread, std::this_thread::get_id());
    } else {
      EXPECT_EQ(reply.thread, main_id_);
    }
    EXPECT_FALSE(starts_with(reply.value, "invalid args")) << reply.value;
    if (entry.built) {
      EXPECT_TRUE(reply.ok) << reply.value;
    } else {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.value, not_available_text(entry.name));
    }
  }
}

TEST_F(EveryCommand, ReadsArgumentsInDeclaredOrderAndTheFirstFailureWins) {
  for (const auto& entry : command_table()) {
    for (std::size_t i = 0; i < entry.args.size(); ++i) {
      if (entry.args[i].kind == ArgKind::any_value) {
        continue;  // any value is accepted; only a missing key fails (below)
      }
      SCOPED_TRACE(std::string(entry.name) + " " + std::string(entry.args[i].key));
      json::Value args = json::Value::object();
      for (std::size_t j = 0; j < entry.args.size(); ++j) {
        args[std::string(entry.args[j].key)] =
            j < i ? good_value(entry.args[j].kind) : bad_value(entry.args[j].kind);
      }
      Reply reply = call(std::string(entry.name), args);
      EXPECT_FALSE(reply.ok);
      EXPECT_TRUE(starts_with(reply.value, arg_error_prefix(entry.name, entry.args[i].key)))
          << reply.value;
    }
  }
}

TEST_F(EveryCommand, MissingRequiredKeysAndBytePayloadsNameTheKey) {
  for (const auto& entry : command_table()) {
    SCOPED_TRACE(std::string(entry.name));
    const std::string name(entry.name);
    json::Value args = json::Value::object();
    for (const auto& arg : entry.args) {
      const std::string key(arg.key);
      if (is_optional(arg.kind)) {
        args[key] = nullptr;  // null counts as absent
        continue;
      }
      Reply reply = call(name, args);
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.value,
                arg_error_prefix(name, key) + "command " + name + " missing required key " + key);
      args[key] = good_value(arg.kind);
    }
    Reply bytes = call(name, json::RawBytes{1, 2, 3});
    if (entry.args.empty()) {
      EXPECT_FALSE(starts_with(bytes.value, "invalid args")) << bytes.value;
    } else {
      const std::string key(entry.args.front().key);
      EXPECT_EQ(bytes.value, arg_error_prefix(name, key) + "command " + name +
                                 " expected a value for key " + key +
                                 " but the IPC call used a bytes payload");
    }
  }
}

}  // namespace
}  // namespace velmora::commands
