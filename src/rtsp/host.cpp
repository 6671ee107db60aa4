// The RTSP road's view of the running application.
#include "rtsp/host.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <random>

#include "app/app.h"
#include "gst_runtime/runtime_env.h"
#include "ipc/ipc.h"
#include "records/app_paths.h"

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

std::string random_uuid() {
  std::random_device device;
  std::array<unsigned, 16> bytes{};
  for (auto& byte : bytes) {
    byte = device() & 0xffU;
  }
  bytes[6] = (bytes[6] & 0x0fU) | 0x40U;  // version 4
  bytes[8] = (bytes[8] & 0x3fU) | 0x80U;  // RFC 4122 variant
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out += '-';
    }
    std::array<char, 3> hex{};
    std::snprintf(hex.data(), hex.size(), "%02x", bytes[i]);
    out += hex.data();
  }
  return out;
}

}  // namespace

std::filesystem::path build_project_dir() {
  return VELMORA_PROJECT_DIR;
}

const std::string& media_server_secret_setting() {
  static const std::string secret = [] {
    std::string configured = VELMORA_MEDIA_SERVER_SECRET;
    return configured.empty() ? random_uuid() : configured;
  }();
  return secret;
}

RtspHost make_rtsp_host(app::App& app) {
  RtspHost host;
  host.state = &app.states.streaming;
  host.emit = [](const std::string& name, const json::Value& payload) {
    ipc::emit(name, payload);
  };
  host.io = &app.runtime.io();
  host.blocking = &app.runtime.blocking();
  host.paths.resource_dir = program_folder;
  host.paths.child_program_dir = program_folder;
  host.paths.app_data_dir = paths::app_data_dir;
  host.paths.log_dir = paths::log_dir;
  host.paths.project_dir = build_project_dir();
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
