// The local RTSP media server as a child program: its runtime folder in the application data
// folder (config.ini copied from the resource "zlmediakit.ini" with our API secret written in,
// "log", "www/snap"), its eight arguments, its start from the child-program folder, the port of
// a publish address and the wait for its RTSP listener.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "rtsp/child_program.h"
#include "rtsp/host.h"
#include "rtsp/media_server_api.h"
#include "rtsp/rtsp_address.h"  // parse_rtsp_port

namespace velmora::rtsp {

inline constexpr std::string_view kMediaServerProgram = "MediaServer";
inline constexpr std::string_view kMediaServerConfigResource = "zlmediakit.ini";

struct MediaServerRuntime {
  std::filesystem::path runtime_dir;
  std::filesystem::path config_path;
  std::filesystem::path log_dir;
};

struct MediaServerLaunchPlan {
  std::filesystem::path working_dir;
  std::vector<std::string> args;
  std::string config_path;  // for log lines
};

// Creates the folders and copies the configuration, writing the host's secret into it. Blocks.
std::expected<MediaServerRuntime, std::string>
prepare_media_server_runtime_dir(const RtspHost& host);

// "-c" <config>, "--log-dir" <log>, "-l", "0", "-m", "3".
std::vector<std::string> build_media_server_args(const MediaServerRuntime& runtime);

// Prepares the folder, then the plan; the preparation's error unchanged. Blocks.
std::expected<MediaServerLaunchPlan, std::string> plan_media_server_launch(const RtspHost& host);

// Up to 10 connects to 127.0.0.1:port, 200 ms apart; the error is "ZLMediaKit did not open RTSP
// listener on port <port>". A runtime task; the connects go to the blocking pool.
boost::asio::awaitable<std::expected<void, std::string>>
wait_for_media_server_listener(const RtspHost& host, std::uint16_t port);

// "MediaServer" in the child-program folder, or why it is not there.
std::expected<std::filesystem::path, std::string> media_server_program(const RtspPaths& paths);

// "ffmpeg" in the child-program folder when it holds one, else "ffmpeg" as found on PATH.
std::string ffmpeg_program(const RtspPaths& paths);

// The API as this host's media server answers it: the port of its ini and the secret. Blocks
// (reads the ini).
MediaServerApi media_server_api(const RtspHost& host);

// Starts the media server as the plan says (in its working folder, both streams captured),
// after the registry it inherits has been built (RtspHost::prepare_child_registry).
std::expected<StartedChild, std::string> start_media_server(const RtspHost& host,
                                                            const MediaServerLaunchPlan& plan);

// Ends a child program taken out of its slot (see ChildProgram::stop). Blocks: the blocking pool.
base::ExitStatus stop_child_program(const ChildProgramPtr& program);

}  // namespace velmora::rtsp
