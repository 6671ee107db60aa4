// Command wrappers: they read the arguments, call the server and answer; nothing more.
#include "local_servers/media_library/media_library_commands.h"

#include "app/media_settings.h"
#include "ipc/ipc.h"
#include "local_servers/webdav/cross_origin.h"

namespace velmora::media_library {

namespace {

using commands::Answer;

boost::asio::awaitable<Answer> start_task(MediaLibraryServerPtr server,
                                          std::string path,
                                          std::uint16_t port,
                                          std::optional<std::string> username,
                                          std::optional<std::string> password) {
  auto start =
      server->start_media_server(std::move(path), port, std::move(username), std::move(password));
  auto stats = co_await std::move(start);
  if (!stats) {
    co_return std::unexpected(stats.error());
  }
  co_return json::raw_json(records::encode_media_stats(*stats));
}

boost::asio::awaitable<Answer> stop_task(MediaLibraryServerPtr server) {
  auto stop = server->stop_media_server();
  co_await std::move(stop);
  co_return json::Value(nullptr);
}

// Whether a server runs is the stop handle alone: settings loaded at start-up do not count.
boost::asio::awaitable<Answer> status_task(MediaLibraryServerPtr server) {
  app::MediaServerState& state = *server->deps().state;
  bool running = false;
  {
    auto guard = state.server.lock();
    if (!guard) {
      co_return std::unexpected(guard.error());
    }
    running = **guard != nullptr;
  }
  if (!running) {
    co_return json::Value(nullptr);
  }
  std::optional<records::MediaServerConfig> config;
  {
    auto guard = state.settings.lock();
    if (!guard) {
      co_return std::unexpected(guard.error());
    }
    config = **guard;
  }
  co_return json::raw_json(records::encode_media_server_status(config));
}

boost::asio::awaitable<Answer> scan_task(MediaLibraryServerPtr server, std::string path) {
  auto counted = count_media_files_on(*server->deps().blocking, std::move(path));
  auto stats = co_await std::move(counted);
  if (!stats) {
    co_return std::unexpected(stats.error());
  }
  co_return json::raw_json(records::encode_media_stats(*stats));
}

class MediaServerServiceImpl final : public app::MediaServerService {
public:
  explicit MediaServerServiceImpl(MediaLibraryServerPtr server) : server_(std::move(server)) {}

  boost::asio::awaitable<app::TextOutcome>
  start_media_server(app::App&,
                     std::string path,
                     std::uint16_t port,
                     std::optional<std::string> username,
                     std::optional<std::string> password) override {
    auto start = server_->start_media_server(std::move(path), port, std::move(username),
                                             std::move(password));
    auto stats = co_await std::move(start);
    if (!stats) {
      co_return std::unexpected(stats.error());
    }
    co_return records::encode_media_stats(*stats);
  }

  boost::asio::awaitable<app::TextOutcome> stop_media_server(app::App&) override {
    auto stop = server_->stop_media_server();
    co_await std::move(stop);
    co_return std::string();
  }

private:
  MediaLibraryServerPtr server_;
};

}  // namespace

void register_media_library_commands(commands::CommandRegistry& registry,
                                     MediaLibraryCommandsDeps deps) {
  auto server = deps.server;
  registry.async("start_media_server", [server](std::string path, std::uint16_t port,
                                                std::optional<std::string> username,
                                                std::optional<std::string> password) {
    return start_task(server, std::move(path), port, std::move(username), std::move(password));
  });
  registry.async("stop_media_server", [server] { return stop_task(server); });
  registry.async("check_media_server_status", [server] { return status_task(server); });
  registry.async("scan_media_folder",
                 [server](std::string path) { return scan_task(server, std::move(path)); });
}

MediaServerDeps default_media_server_deps(app::App& app) {
  return MediaServerDeps{
      .state = &app.states.media_server,
      .io = &app.runtime.io(),
      .blocking = &app.runtime.blocking(),
      .emit = ipc::emit_value,
      .save_config = app::save_media_settings,
      .create_responder = mdns::create_responder,
      .advertised_address = default_route_address,
      .host_name = media_host_name,
      .allowed_origins = webdav::default_allowed_origins(),
  };
}

void register_media_library(app::FeatureRegistration& site, MediaServerDeps deps) {
  auto server = std::make_shared<MediaLibraryServer>(std::move(deps));
  site.keep(server);
  register_media_library_commands(site.commands, {.server = server});
  site.services.media_server = std::make_shared<MediaServerServiceImpl>(server);
}

}  // namespace velmora::media_library
