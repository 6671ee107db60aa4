// What the RTSP road needs of the running application, as one value handed to every step:
// the streaming state, the event emitter, the runtime, the folders and the media-server secret.
// Tests point the folders at their own and swap the emitter.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "records/json/value.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace velmora::app {
struct App;
struct StreamingState;
}  // namespace velmora::app

namespace velmora::rtsp {

using PathResult = std::expected<std::filesystem::path, std::string>;
// Any thread; a failed emission is ignored.
using EmitFn = std::function<void(const std::string& name, const json::Value& payload)>;

struct RtspPaths {
  // Holds "zlmediakit.ini".
  std::function<PathResult()> resource_dir;
  // Holds "MediaServer" and, when it ships one, "ffmpeg".
  std::function<PathResult()> child_program_dir;
  // The application data folder; "rtsp-server" lies in it.
  std::function<PathResult()> app_data_dir;
  // Where the debug snapshots go.
  std::function<PathResult()> log_dir;
  // The source tree the program was built from (a build setting), for running from it.
  std::filesystem::path project_dir;
};

struct RtspHost {
  app::StreamingState* state = nullptr;
  EmitFn emit;
  boost::asio::io_context* io = nullptr;
  boost::asio::thread_pool* blocking = nullptr;
  RtspPaths paths;
  // The media server's API secret: written into its config.ini and sent on every API request.
  std::string media_server_secret;
  // Leaves the GStreamer registry built that the media server, a GStreamer program too, finds
  // through the environment it inherits. Blocks; empty where a test runs servers of its own.
  std::function<void()> prepare_child_registry;
};

// The application's prepare_child_registry: this process's own GStreamer configuration and
// initialisation (whoever comes first does it), which leaves built the registry file, the
// cache's or GStreamer's default one, that a GStreamer child inheriting the environment only
// loads. Blocks for a plug-in scan on a fresh installation.
void build_registry_for_children();

// The build-time project folder.
std::filesystem::path build_project_dir();

// The secret setting (a build setting; its default is the value the shipped ini carries). The
// runtime writes it into the server's config.ini at every start, so the two always agree.
const std::string& media_server_secret_setting();

// The running application's view: its streaming state, the bridge's emitter, its runtime, the
// program's folder for resources and child programs (or the override below), the data and log
// folders of the path module.
RtspHost make_rtsp_host(app::App& app);

// Test harness only, before the back end starts: resources and child programs come from `dir`.
void set_resource_dir_override(std::optional<std::filesystem::path> dir);

// Test harness only, before the back end starts: the hosts made afterwards use `secret`, so a
// test can run a media server of its own that this process's API requests get through to.
void set_media_server_secret_override(std::optional<std::string> secret);

}  // namespace velmora::rtsp
