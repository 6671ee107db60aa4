// The RTSP road's view of the running application.
#include "rtsp/host.h"

#include <mutex>
#include <string>
#include <string_view>

#include "app/app.h"
#include "gst_runtime/runtime_env.h"
#include "gst_runtime/startup.h"
#include "ipc/ipc.h"
#include "records/app_paths.h"
#include "rtsp/media_server_api.h"

#ifndef VELMORA_PROJECT_DIR
#define VELMORA_PROJECT_DIR ""
#endif
#ifndef VELMORA_MEDIA_SERVER_SECRET
#define VELMORA_MEDIA_SERVER_SECRET ""
#endif

namespace velmora::rtsp {

namespace {

std::mutex override_mutex;
std::optional<std::filesystem::path> resource_override;
std::optional<std::string> secret_override;

PathResult program_folder() {
  {
    std::lock_guard lock(override_mutex);
    if (resource_override) {
      return *resource_override;
    }
  }
  return gst::default_resource_dir();
}

}  // namespace

void build_registry_for_children() {
  // Its outcome is the initialisation's own to log; a child that finds no registry scans.
  (void)gst::configure_and_init_gstreamer();
}

std::filesystem::path build_project_dir() {
  return VELMORA_PROJECT_DIR;
}

const std::string& media_server_secret_setting() {
  // An empty setting (a build folder configured before the setting had its default) takes the
  // default: the server refuses to run without a secret.
  static const std::string secret = std::string(VELMORA_MEDIA_SERVER_SECRET).empty()
                                        ? std::string(kDefaultMediaServerSecret)
                                        : std::string(VELMORA_MEDIA_SERVER_SECRET);
  return secret;
}

RtspHost make_rtsp_host(app::App& app) {
  RtspHost host;
  host.state = &app.states.streaming;
  host.emit = [](const std::string& name, const json::Value& payload) {
    ipc::emit_value(name, payload);
  };
  host.io = &app.runtime.io();
  host.blocking = &app.runtime.blocking();
  host.paths.resource_dir = program_folder;
  host.paths.child_program_dir = program_folder;
  host.paths.app_data_dir = paths::app_data_dir;
  host.paths.log_dir = paths::log_dir;
  host.paths.project_dir = build_project_dir();
  // Without a registry the media server scans every plug-in itself before it listens: seconds
  // on a fresh installation, longer than the start waits for it.
  host.prepare_child_registry = build_registry_for_children;
  {
    std::lock_guard lock(override_mutex);
    host.media_server_secret = secret_override.value_or(media_server_secret_setting());
  }
  return host;
}

void set_resource_dir_override(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(override_mutex);
  resource_override = std::move(dir);
}

void set_media_server_secret_override(std::optional<std::string> secret) {
  std::lock_guard lock(override_mutex);
  secret_override = std::move(secret);
}

}  // namespace velmora::rtsp
