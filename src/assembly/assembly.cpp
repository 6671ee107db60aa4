// Every feature registered with what it needs of the running application.
#include "assembly/assembly.h"

#include <cstdlib>
#include <span>

#include <unistd.h>

#include "adb/adb_helpers.h"
#include "app/child_modes.h"
#include "audio_driver/audio_driver_registration.h"
#include "cast/ambrelink/engine_factory.h"
#include "cast/commands/cast_commands.h"
#include "cast/network_assessment/network_assessment.h"
#include "cast/service_registration.h"
#include "cast/settings/cast_settings.h"
#include "cast/surface.h"
#include "devices/devices_commands.h"
#include "devices/manifest_server.h"
#include "devices/network_path.h"
#include "diagnostics/context.h"
#include "diagnostics/diagnostics_registration.h"
#include "diagnostics/runtime_state.h"
#include "direct_stream/direct_stream_commands.h"
#include "feedback/feedback_commands.h"
#include "gst_runtime/gst_runtime_commands.h"
#include "gst_runtime/runtime_env.h"
#include "gst_runtime/runtime_threads.h"
#include "gst_runtime/scan_child.h"
#include "gst_runtime/startup.h"
#include "ipc/ipc.h"
#include "local_files/local_files_commands.h"
#include "local_servers/media_library/media_library_commands.h"
#include "local_servers/signaling/signaling_commands.h"
#include "local_servers/transcode/transcode_commands.h"
#include "local_servers/transfer/transfer_commands.h"
#include "local_servers/webdav_client/webdav_client_commands.h"
#include "logs/logs_commands.h"
#include "native_webrtc/debug_snapshot.h"
#include "native_webrtc/launch/graphics_guard.h"
#include "native_webrtc/native_webrtc_registration.h"
#include "native_webrtc/probe_child.h"
#include "platform/capture/capture.h"
#include "platform/clipboard/clipboard.h"
#include "platform/host_query/network_query.h"
#include "platform/host_query/video_adapters.h"
#include "platform/window_surface/window_surface.h"
#include "receiver/gstreamer_pipeline/pipeline.h"
#include "receiver/receiver_registration.h"
#include "receiver/window_commands.h"
#include "records/app_paths.h"
#include "rtsp/host.h"
#include "rtsp/rtsp_registration.h"
#include "rtsp/snapshot.h"
#include "sources/sources_commands.h"
#include "tv_console/tv_console_commands.h"
#include "windows/aux_windows.h"

namespace velmora::assembly {

namespace {

void emit_event(const std::string& name, const json::Value& payload) {
  ipc::emit_value(name, payload);
}

void register_features(app::FeatureRegistration& site,
                       const std::shared_ptr<window_surface::WindowSurface>& surface) {
  app::App& app = site.app;
  const diagnostics::Context context = diagnostics::default_context();
  app::Launcher launch = [&app](const std::vector<std::string>& argv) {
    return app.shell.spawn_detached(argv);
  };

  diagnostics::register_diagnostics(site, {context, surface});

  // Every log bundle carries fresh RTSP and native WebRTC snapshots. The native sender's state
  // is made further down, before any command can run, so it is looked up when a bundle is made.
  auto rtsp_snapshot = [host = rtsp::make_rtsp_host(app)](const std::filesystem::path& path) {
    return rtsp::build_rtsp_debug_snapshot(host, path);
  };
  auto native_webrtc_snapshot =
      [&app](const std::filesystem::path& path) -> std::expected<void, std::string> {
    if (!app.states.native_webrtc) {
      return std::unexpected(std::string("Native WebRTC state is not available"));
    }
    return native_webrtc::build_debug_snapshot(*app.states.native_webrtc, path);
  };
  auto bundle = logs::default_bundle_deps(context);
  bundle.write_rtsp_snapshot = rtsp_snapshot;
  bundle.write_native_webrtc_snapshot = native_webrtc_snapshot;

  logs::register_logs_commands(
      site.commands,
      {.log_dir = context.log_dir,
       .bundle = bundle,
       .reveal =
           [launch](const std::string& path) { local_files::open_folder_and_select(launch, path); },
       .blocking = &app.runtime.blocking()});

  feedback::register_feedback_commands(
      site.commands, {.make_upload =
                          [&app, rtsp_snapshot, native_webrtc_snapshot] {
                            auto deps = feedback::default_upload_deps(app.runtime.blocking());
                            deps.bundle.write_rtsp_snapshot = rtsp_snapshot;
                            deps.bundle.write_native_webrtc_snapshot = native_webrtc_snapshot;
                            return deps;
                          },
                      .slot = &app.states.feedback_log_upload.cancel_flag,
                      .abnormal_exit_report =
                          [context] {
                            return diagnostics::get_abnormal_exit_report(context);
                          }});

  local_files::register_local_files_commands(
      site.commands, {.launch = launch,
                      .read_uri_list = clipboard::read_uri_list,
                      .webdav_upload = &app.states.webdav_upload.cancel_flag,
                      .webdav_download = &app.states.webdav_download.cancel_flag,
                      .transcode = &app.states.transcode,
                      .blocking = &app.runtime.blocking()});

  webdav_client::register_webdav_client_commands(
      site.commands, {.upload_slot = &app.states.webdav_upload.cancel_flag,
                      .download_slot = &app.states.webdav_download.cancel_flag,
                      .blocking = &app.runtime.blocking(),
                      .emit = emit_event});

  windows::register_windows_commands(
      site.commands,
      {.shell = &app.shell,
       .post_to_main = [&app](std::function<void()> fn) { app.post_to_main(std::move(fn)); },
       .emit = emit_event});

  auto prewarm = std::make_shared<gst::Prewarm>();
  site.keep(prewarm);
  gst::register_gst_runtime_commands(site.commands, prewarm);
  // GTK gives GLib's default context up when its loop ends; the GStreamer main-loop thread,
  // waiting for it, would then run the window's sources on the wrong thread. It is quit and
  // joined, with the other GStreamer threads, while the loop still holds the context.
  site.lifecycle.add(app::Step::stop_gstreamer_threads, [](app::App&) -> app::StepOutcome {
    gst::runtime_threads().stop_and_join();
    return {};
  });

  devices::register_devices_commands(site.commands, {.blocking = &app.runtime.blocking(),
                                                     .network = &host_query::network(),
                                                     .path = {},
                                                     .adb = adb::default_adb_environment(context),
                                                     .mdns_browse = devices::mdns_daemon_browse()});
  tv_console::register_tv_console_commands(site.commands,
                                           {.adb = adb::default_adb_environment(context),
                                            .blocking = &app.runtime.blocking(),
                                            .recording = &app.states.screen_record});
  devices::register_maker_service(
      site.lifecycle, devices::default_maker_service_deps(app.states, app.runtime.blocking()));

  transfer::register_transfer_commands(
      site.commands,
      {.server = {.state = &app.states.transfer_server,
                  .blocking = &app.runtime.blocking(),
                  .lock = std::make_shared<transfer::StartStopLock>(app.runtime.io()),
                  .emit = emit_event,
                  .app_data_dir = paths::app_data_dir,
                  .host_name = [] { return host_query::network().host_name(); },
                  .default_route_address =
                      [] {
                        return devices::get_local_ip(devices::NetworkPathSettings{});
                      }},
       .app_local_data_dir = paths::app_data_dir});

  cast::NetworkAssessmentDeps assessment;
  assessment.blocking = &app.runtime.blocking();
  assessment.network = &host_query::network();
  cast::register_network_assessment_commands(site.commands, std::move(assessment));
  native_webrtc::register_native_webrtc(site);
  auto direct_gate = direct_stream::make_registry_gate(app.runtime.io());
  site.keep(direct_gate);
  direct_stream::register_direct_stream_commands(site.commands,
                                                 {.state = &app.states.streaming,
                                                  .io = &app.runtime.io(),
                                                  .blocking = &app.runtime.blocking(),
                                                  .emit = emit_event,
                                                  .gate = direct_gate});
  receiver::register_receiver(site,
                              []() -> std::expected<receiver::ReceiverMediaSinkPtr, std::string> {
                                auto pipeline = receiver::build_receiver_pipeline();
                                if (!pipeline) {
                                  return std::unexpected(pipeline.error());
                                }
                                return receiver::ReceiverMediaSinkPtr(std::move(*pipeline));
                              });
  // After the receiver: it wraps the receiver's service with the surface's hiding.
  receiver::register_receiver_window_feature(site, surface);
  cast::register_cast_commands(site);
  cast::register_cast_service(site,
                              cast::ambrelink::ambrelink_backend_factory(app.runtime.blocking()));
  cast::register_cast_settings(site);
  cast::register_cast_surface(site, surface);
  sources::register_sources_commands(
      site.commands, {.blocking = &app.runtime.blocking(), .capture = [] {
                        return capture::make_source_capture(static_cast<int>(::getpid()));
                      }});
  rtsp::register_rtsp(site);
  audio_driver::register_audio_driver(site);
  media_library::register_media_library(site, media_library::default_media_server_deps(app));
  signaling::register_signaling_commands(site.commands);
  transcode::register_transcode_commands(
      site.commands, {.state = &app.states.transcode,
                      .blocking = &app.runtime.blocking(),
                      .emit = emit_event,
                      .adapter_names = [] { return host_query::video_adapter_names(); },
                      .ffmpeg = transcode::find_ffmpeg});
}

}  // namespace

void install_process_hooks() {
  gst::set_plugin_folder_guard(native_webrtc::apply_high_risk_graphics_guard);
}

std::optional<int> run_child_mode_if_any(int argc, char** argv) {
  std::span<const char* const> args(const_cast<const char* const*>(argv),
                                    static_cast<std::size_t>(argc));
  auto work = app::default_child_mode_work();
  work.gst_scan_only = [argc, argv] {
    return gst::run_gst_scan_only_child(argc, argv);
  };
  work.native_webrtc_probe = [] {
    return native_webrtc::native_webrtc_probe_main().value_or(2);
  };
  return app::run_child_mode(args, std::getenv("QZ_NATIVE_WEBRTC_PROBE_MODE"), work);
}

void settle_process_environment() {
  gst::settle_gstreamer_environment();
}

app::BackendOptions full_backend_options(std::shared_ptr<window_surface::WindowSurface> surface) {
  app::BackendOptions options;
  options.register_features = [surface](app::FeatureRegistration& site) {
    register_features(site, surface);
  };
  options.require_every_command = true;
  return options;
}

}  // namespace velmora::assembly
