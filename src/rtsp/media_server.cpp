// Preparing, starting and waiting for the media server child program.
#include "rtsp/media_server.h"

#include <chrono>
#include <functional>
#include <system_error>

#include <arpa/inet.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/await.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "records/app_paths.h"
#include "rtsp/media_server_config.h"
#include "rtsp/media_server_endpoint.h"

namespace velmora::rtsp {

namespace fs = std::filesystem;

namespace {

constexpr int kListenerAttempts = 10;
constexpr std::chrono::milliseconds kListenerPause{200};

// Its metadata can be read.
bool has_metadata(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec)) && !ec;
}

// One connect to 127.0.0.1:port, closed at once.
bool can_connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  ::close(fd);
  return r == 0;
}

}  // namespace

std::expected<MediaServerRuntime, std::string>
prepare_media_server_runtime_dir(const RtspHost& host) {
  auto resources = host.paths.resource_dir();
  if (!resources) {
    return std::unexpected("Failed to resolve zlmediakit config path: " + resources.error());
  }
  const fs::path first = *resources / kMediaServerConfigResource;
  const fs::path second = host.paths.project_dir / kMediaServerConfigResource;
  fs::path source;
  if (has_metadata(first)) {
    source = first;
  } else if (!host.paths.project_dir.empty() && has_metadata(second)) {
    source = second;
  } else {
    return std::unexpected("ZLMediaKit config not found at " + base::path_text(first) + " or " +
                           base::path_text(second));
  }
  auto data = host.paths.app_data_dir();
  if (!data) {
    return std::unexpected("Failed to resolve app data dir: " + data.error());
  }
  MediaServerRuntime runtime;
  runtime.runtime_dir = *data / "rtsp-server";
  runtime.log_dir = runtime.runtime_dir / "log";
  const fs::path snap_dir = runtime.runtime_dir / "www" / "snap";
  std::error_code ec;
  fs::create_directories(runtime.log_dir, ec);
  if (ec) {
    return std::unexpected("Failed to create ZLMediaKit log dir " +
                           base::path_text(runtime.log_dir) + ": " + base::os_error_text(ec));
  }
  fs::create_directories(snap_dir, ec);
  if (ec) {
    return std::unexpected("Failed to create ZLMediaKit runtime dir " + base::path_text(snap_dir) +
                           ": " + base::os_error_text(ec));
  }
  runtime.config_path = runtime.runtime_dir / "config.ini";
  auto copy_failure = [&](const std::string& why) {
    return std::unexpected("Failed to copy ZLMediaKit config from " + base::path_text(source) +
                           " to " + base::path_text(runtime.config_path) + ": " + why);
  };
  auto text = paths::read_file(source);
  if (!text) {
    return copy_failure(text.error());
  }
  // The copy holds the API secret: this user alone may read it.
  if (auto written = paths::write_private_file(runtime.config_path,
                                               with_api_secret(*text, host.media_server_secret));
      !written) {
    return copy_failure(written.error());
  }
  return runtime;
}

std::vector<std::string> build_media_server_args(const MediaServerRuntime& runtime) {
  return {"-c",        base::path_text(runtime.config_path),
          "--log-dir", base::path_text(runtime.log_dir),
          "-l",        "0",
          "-m",        "3"};
}

std::expected<MediaServerLaunchPlan, std::string> plan_media_server_launch(const RtspHost& host) {
  auto runtime = prepare_media_server_runtime_dir(host);
  if (!runtime) {
    return std::unexpected(runtime.error());
  }
  return MediaServerLaunchPlan{runtime->runtime_dir, build_media_server_args(*runtime),
                               base::path_text(runtime->config_path)};
}

boost::asio::awaitable<std::expected<void, std::string>>
wait_for_media_server_listener(const RtspHost& host, std::uint16_t port) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor);
  for (int attempt = 0; attempt < kListenerAttempts; ++attempt) {
    const bool connected =
        co_await base::run_blocking<bool>(*host.blocking, [port] { return can_connect(port); });
    if (connected) {
      co_return std::expected<void, std::string>{};
    }
    timer.expires_after(kListenerPause);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return std::unexpected("ZLMediaKit did not open RTSP listener on port " +
                            std::to_string(port));
}

std::expected<fs::path, std::string> media_server_program(const RtspPaths& paths) {
  auto dir = paths.child_program_dir();
  if (!dir) {
    return std::unexpected("Failed to resolve MediaServer sidecar: " + dir.error());
  }
  fs::path program = *dir / kMediaServerProgram;
  if (::access(program.c_str(), X_OK) != 0) {
    return std::unexpected("MediaServer sidecar not found at " + base::path_text(program) + ": " +
                           base::os_error_text(errno));
  }
  return program;
}

std::string ffmpeg_program(const RtspPaths& paths) {
  if (auto dir = paths.child_program_dir()) {
    fs::path bundled = *dir / "ffmpeg";
    if (::access(bundled.c_str(), X_OK) == 0) {
      return bundled.string();
    }
  }
  return "ffmpeg";
}

std::expected<StartedChild, std::string> start_media_server(const RtspHost& host,
                                                            const MediaServerLaunchPlan& plan) {
  auto program = media_server_program(host.paths);
  if (!program) {
    return std::unexpected(program.error());
  }
  if (host.prepare_child_registry) {
    host.prepare_child_registry();
  }
  std::vector<std::string> argv{program->string()};
  argv.insert(argv.end(), plan.args.begin(), plan.args.end());
  return ChildProgram::start(std::move(argv), plan.working_dir);
}

MediaServerApi media_server_api(const RtspHost& host) {
  MediaServerApi api;
  api.port = media_server_api_port(host.paths);
  api.secret = host.media_server_secret;
  return api;
}

base::ExitStatus stop_child_program(const ChildProgramPtr& program) {
  return program ? program->stop() : base::ExitStatus{};
}

}  // namespace velmora::rtsp
