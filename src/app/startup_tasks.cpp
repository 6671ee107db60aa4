// Start-up and tray tasks.
#include "app/startup_tasks.h"

#include "app/file_actions.h"
#include "ipc/ipc.h"
#include "logging/logging.h"

namespace velmora::app {

namespace {

auto log() {
  return logging::get("velmoracast_desktop");
}

// Window calls belong to the main thread.
void show_media_library(App& app) {
  app.post_to_main([&app] {
    if (bring_main_window_forward(app, false)) {
      app.shell.emit_to_all("navigate-to", "media-library");
    }
  });
}

// A check entry toggles itself when chosen; whatever the task decided, the mark shows whether a
// server runs now.
void show_media_server_state(App& app) {
  app.post_to_main([&app] {
    bool running = false;
    {
      auto guard = app.states.media_server.server.lock_or_abort();
      running = *guard != nullptr;
    }
    auto tray = app.states.media_server.tray.lock_or_abort();
    if (*tray && (*tray)->shell != nullptr) {
      (void)(*tray)->shell->set_menu_checked((*tray)->toggle_media, running);
    }
  });
}

std::optional<MediaServerConfig> stored_settings(App& app) {
  auto guard = app.states.media_server.settings.lock_or_abort();
  return *guard;
}

}  // namespace

// Each task is named before it is awaited: GCC 12 destroys temporaries of a co_await
// expression twice.
boost::asio::awaitable<void> start_phone_receiver_task(App& app, SharedReceiverState state) {
  auto start = app.services.phone_receiver->start_receiver(app, std::move(state));
  auto started = co_await std::move(start);
  if (!started) {
    log()->warn("[Pontiro Receiver] auto start on app launch failed: {}", started.error());
  }
}

boost::asio::awaitable<void> start_cast_receiver_task(App& app) {
  app.services.cast_receiver->spawn_cast_event_loop(app);
  auto start = app.services.cast_receiver->start_cast_receiver(app);
  auto started = co_await std::move(start);
  if (!started) {
    log()->warn("[Cast] auto start on app launch failed: {}", started.error());
  }
}

boost::asio::awaitable<void> run_background_receiver_task(App& app, SharedReceiverState state) {
  auto start = app.services.phone_receiver->start_receiver(app, std::move(state));
  auto started = co_await std::move(start);
  if (started) {
    log()->info("[Pontiro Receiver] background receiver service started");
  } else {
    log()->error("[Pontiro Receiver] background receiver service failed: {}", started.error());
  }
}

boost::asio::awaitable<void> auto_start_media_server_task(App& app,
                                                          std::string path,
                                                          std::uint16_t port,
                                                          std::optional<std::string> username,
                                                          std::optional<std::string> password) {
  // The media server reports to the web user interface and the tray itself.
  auto start = app.services.media_server->start_media_server(
      app, std::move(path), port, std::move(username), std::move(password));
  (void)co_await std::move(start);
}

boost::asio::awaitable<void> toggle_media_server_task(App& app) {
  bool running = false;
  {
    auto guard = app.states.media_server.server.lock_or_abort();
    running = *guard != nullptr;
  }
  if (running) {
    auto stop = app.services.media_server->stop_media_server(app);
    (void)co_await std::move(stop);
  } else if (auto settings = stored_settings(app)) {
    auto start = app.services.media_server->start_media_server(
        app, settings->path, settings->port, settings->username, settings->password);
    (void)co_await std::move(start);
  } else {
    show_media_library(app);
  }
  show_media_server_state(app);
}

boost::asio::awaitable<void> open_media_library_task(App& app) {
  auto settings = stored_settings(app);
  if (!settings) {
    show_media_library(app);
    co_return;
  }
  // A missing folder is the file manager's to report.
  (void)open_directory(
      [&app](const std::vector<std::string>& argv) { return app.shell.spawn_detached(argv); },
      settings->path);
  co_return;
}

}  // namespace velmora::app
