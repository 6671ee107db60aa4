#include "bin/mediaserver/server.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <glib-unix.h>
#include <gst/gst.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/gobject_ptr.h"
#include "base/utf8.h"
#include "bin/mediaserver/api.h"
#include "bin/mediaserver/registry.h"
#include "bin/mediaserver/rtsp_relay.h"
#include "bin/mediaserver/settings.h"
#include "logging/logging.h"

namespace velmora::mediaserver {

namespace {

constexpr const char* kLogFile = "MediaServer.log";

// Lines go to standard output (the application forwards them) and to the log folder.
std::expected<void, std::string> install_logs(const LaunchOptions& options) {
  std::error_code ec;
  std::filesystem::create_directories(options.log_dir, ec);
  if (ec) {
    return std::unexpected("cannot create log folder " + base::path_text(options.log_dir) + ": " +
                           ec.message());
  }
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  try {
    sinks.push_back(
        std::make_shared<spdlog::sinks::basic_file_sink_mt>((options.log_dir / kLogFile).string()));
  } catch (const spdlog::spdlog_ex& error) {
    return std::unexpected(std::string(error.what()));
  }
  logging::install_sinks(std::move(sinks),
                         options.log_level == 0 ? spdlog::level::debug : spdlog::level::info);
  spdlog::flush_on(spdlog::level::debug);
  return {};
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run_media_server(std::span<const std::string_view> args) {
  auto options = parse_launch_args(args);
  if (!options) {
    std::cerr << options.error() << "\n";
    return 2;
  }
  auto settings = load_settings(options->config_path);
  if (!settings) {
    std::cerr << settings.error() << "\n";
    return 2;
  }
  if (auto logs = install_logs(*options); !logs) {
    std::cerr << logs.error() << "\n";
    return 2;
  }
  // The parent may close our standard output before it stops us; lines then go only to the file.
  std::signal(SIGPIPE, SIG_IGN);
  auto log = logging::get("MediaServer");
  gst_init(nullptr, nullptr);

  StreamRegistry registry;
  auto relay = RtspRelay::start(settings->rtsp_port, registry);
  if (!relay) {
    log->error("{}", relay.error());
    return 1;
  }
  auto api = ApiServer::start(settings->api_port, settings->secret, registry);
  if (!api) {
    log->error("{}", api.error());
    return 1;
  }
  log->info("MediaServer listening: rtsp 0.0.0.0:{}, api 127.0.0.1:{}, config {}",
            settings->rtsp_port, settings->api_port, base::path_text(options->config_path));

  base::GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
  const guint term = g_unix_signal_add(SIGTERM, quit_loop, loop.get());
  const guint interrupt = g_unix_signal_add(SIGINT, quit_loop, loop.get());
  g_main_loop_run(loop.get());
  g_source_remove(term);
  g_source_remove(interrupt);
  log->info("MediaServer stopping");
  (*api)->stop();
  relay->reset();
  return 0;
}

}  // namespace velmora::mediaserver
