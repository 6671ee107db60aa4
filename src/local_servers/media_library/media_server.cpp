// Start and stop follow a fixed order: each state field is locked for one short step, never two
// at once, and nothing waits on the network while holding a lock. A start that fails after the
// server has started stops it again before answering, so the state never denies a running one.
#include "local_servers/media_library/media_server.h"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <unistd.h>

#include "base/await.h"
#include "base/utf8.h"
#include "devices/network_path.h"
#include "local_servers/discovery/discovery_responder.h"
#include "local_servers/discovery/stop_channel.h"
#include "local_servers/media_library/media_request.h"
#include "local_servers/media_library/plain_lines.h"
#include "local_servers/webdav/cross_origin.h"
#include "local_servers/webdav/http_server.h"
#include "local_servers/webdav/webdav_handler.h"
#include "records/records/mdns_service.h"

namespace velmora::media_library {

namespace {

constexpr std::string_view kServiceType = "_webdav._tcp.local.";
constexpr std::string_view kInstanceName = "VelmoraCast_Media";
constexpr std::string_view kMdnsHost = "VelmoraCast_Media.local.";
constexpr int kMdnsNameChoices = 10;

struct MdnsNames {
  std::string instance;
  std::string host;
};

// The names of the `n`-th try, from 1. A media library on another computer holds the fixed names
// as well; after them come the forms Avahi itself picks after a collision ("#2" and "-2").
MdnsNames mdns_names(int n) {
  if (n == 1) {
    return {std::string(kInstanceName), std::string(kMdnsHost)};
  }
  const std::string number = std::to_string(n);
  return {std::string(kInstanceName) + " #" + number,
          std::string(kInstanceName) + "-" + number + ".local."};
}

// Every host name a start may publish: the server is started before the one it gets is known.
std::vector<std::string> mdns_hosts() {
  std::vector<std::string> hosts;
  for (int n = 1; n <= kMdnsNameChoices; ++n) {
    hosts.push_back(mdns_names(n).host);
  }
  return hosts;
}

using StatsOutcome = std::expected<records::MediaStats, std::string>;

// Clears the start flag however the start ends.
class StartGuard {
public:
  explicit StartGuard(std::atomic<bool>& flag) : flag_(flag) {}

  ~StartGuard() { flag_.store(false); }

  StartGuard(const StartGuard&) = delete;
  StartGuard& operator=(const StartGuard&) = delete;

private:
  std::atomic<bool>& flag_;
};

boost::asio::awaitable<void> serve_media_library(webdav::TcpListener listener,
                                                 webdav::Handler router,
                                                 webdav::StopReceiver stop,
                                                 boost::asio::thread_pool* blocking) {
  webdav::ServeOptions options;
  options.blocking = blocking;
  // Named first: GCC 12 destroys temporaries of a co_await expression twice.
  auto serving =
      webdav::serve_http(std::move(listener), std::move(router), std::move(stop), options);
  auto served = co_await std::move(serving);
  if (!served) {
    print_err("Server error: " + served.error());
  }
  print_out("WebDAV server stopped");
}

// Takes the stop handle out of `slot` and signals it; only this file stores them there.
void signal_and_clear(app::PoisonMutex<app::OpaqueHandle>& slot) {
  app::OpaqueHandle handle;
  {
    auto guard = slot.lock_or_abort();
    handle = std::exchange(*guard, nullptr);
  }
  if (handle) {
    std::static_pointer_cast<webdav::StopSender>(handle)->send();
  }
}

}  // namespace

std::string default_route_address() {
  auto address = devices::get_local_ip(devices::NetworkPathSettings{});
  return address ? *address : std::string("127.0.0.1");
}

std::string media_host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return "PC-Media-Server";
  }
  return base::utf8_lossy(name);
}

boost::asio::awaitable<StatsOutcome> count_media_files_on(boost::asio::thread_pool& pool,
                                                          std::string path) {
  try {
    auto job = base::run_blocking<records::MediaStats>(pool, [path = std::move(path)]() mutable {
      return records::not_scanned_media_stats(std::move(path));
    });
    co_return co_await std::move(job);
  } catch (const std::exception& failure) {
    co_return std::unexpected(std::string(failure.what()));
  }
}

boost::asio::awaitable<StatsOutcome>
MediaLibraryServer::start_media_server(std::string path,
                                       std::uint16_t port,
                                       std::optional<std::string> username,
                                       std::optional<std::string> password) {
  // One start at a time from here to the end: a second one meanwhile is refused as if the
  // first had finished.
  if (starting_.exchange(true)) {
    co_return std::unexpected(std::string("Server is already running"));
  }
  StartGuard guard(starting_);
  auto started = start_guarded(std::move(path), port, std::move(username), std::move(password));
  co_return co_await std::move(started);
}

boost::asio::awaitable<StatsOutcome>
MediaLibraryServer::start_guarded(std::string path,
                                  std::uint16_t port,
                                  std::optional<std::string> username,
                                  std::optional<std::string> password) {
  app::MediaServerState& state = *deps_.state;
  // A poisoned field ends the start with the lock's text.
  {
    auto running = state.server.lock();
    if (!running) {
      co_return std::unexpected(running.error());
    }
    if (**running) {
      co_return std::unexpected(std::string("Server is already running"));
    }
  }

  auto counted = count_media_files_on(*deps_.blocking, path);
  auto stats = co_await std::move(counted);
  if (!stats) {
    co_return std::unexpected(stats.error());
  }

  auto context = std::make_shared<MediaRequestContext>();
  context->root = path;
  context->username = username;
  context->password = password;
  context->webdav = webdav::make_webdav_handler({.root = path, .blocking = deps_.blocking});
  context->emit = deps_.emit;
  webdav::Handler router =
      webdav::with_cross_origin(make_media_server_handler(context),
                                webdav::CrossOriginOptions{.allowed_origins = deps_.allowed_origins,
                                                           .advertised_hosts = mdns_hosts(),
                                                           .host_name = std::nullopt});

  auto listener = webdav::TcpListener::bind("0.0.0.0", port);
  if (!listener) {
    co_return std::unexpected("Failed to bind port " + std::to_string(port) + ": " +
                              listener.error());
  }
  if (auto local = listener->local_address()) {
    print_out("WebDAV server listening on " + *local);
  }

  auto [sender, receiver] = webdav::make_stop_channel();
  {
    auto slot = state.server.lock();
    if (!slot) {
      co_return std::unexpected(slot.error());
    }
    **slot = std::make_shared<webdav::StopSender>(std::move(sender));
  }
  print_out("Starting WebDAV server on 0.0.0.0:" + std::to_string(port));
  // Ends marked, so a start that fails from here on can wait for what it started to stop.
  auto served = std::make_shared<discovery::TaskDone>(deps_.io->get_executor());
  boost::asio::co_spawn(*deps_.io,
                        serve_media_library(std::move(*listener), std::move(router),
                                            std::move(receiver), deps_.blocking),
                        [served](const std::exception_ptr&) { served->mark_done(); });
  spawned_.lock_or_abort()->push_back(served);
  discovery::TaskDonePtr answered;

  auto socket =
      discovery::bind_discovery_socket(deps_.io->get_executor(), discovery::kMediaDiscoveryPort);
  if (!socket) {
    print_err("Failed to bind UDP port " + std::to_string(discovery::kMediaDiscoveryPort) + ": " +
              socket.error());
  } else {
    auto [signal, waiter] = webdav::make_stop_channel();
    std::optional<std::string> poisoned;
    {
      auto slot = state.discovery_stop.lock();
      if (slot) {
        **slot = std::make_shared<webdav::StopSender>(std::move(signal));
      } else {
        poisoned = slot.error();
      }
    }
    if (poisoned) {
      auto undo = undo_start(served, nullptr, std::move(*poisoned));
      co_return co_await std::move(undo);
    }
    discovery::ResponderIdentity identity{.kind = discovery::ResponderKind::media,
                                          .name = deps_.host_name(),
                                          .platform = "windows",
                                          .port = discovery::kMediaDiscoveryPort};
    answered = std::make_shared<discovery::TaskDone>(deps_.io->get_executor());
    // On a strand: the responder races its stop against each receive.
    boost::asio::co_spawn(
        boost::asio::make_strand(*deps_.io),
        discovery::media_discovery_responder(std::move(*socket), std::move(identity),
                                             std::move(waiter), {.print_line = print_out}),
        [answered](const std::exception_ptr&) { answered->mark_done(); });
    spawned_.lock_or_abort()->push_back(answered);
  }

  // The daemon's calls block until it answers: they run on the blocking pool.
  auto create = deps_.create_responder;
  auto made = base::run_blocking<std::expected<mdns::ResponderPtr, std::string>>(
      *deps_.blocking, [create] { return create(); });
  auto responder = co_await std::move(made);
  if (!responder) {
    auto undo = undo_start(served, answered, responder.error());
    co_return co_await std::move(undo);
  }
  const std::string address = deps_.advertised_address();
  auto daemon = *responder;
  std::expected<void, std::string> registered;
  for (int n = 1; n <= kMdnsNameChoices; ++n) {
    const MdnsNames names = mdns_names(n);
    auto info = records::build_mdns_service_info(
        kServiceType, names.instance, names.host, address, port,
        {{"device_type", "pc"}, {"service_role", "share"}, {"platform", "windows"}});
    if (!info) {
      registered = std::unexpected(info.error());
      break;
    }
    auto registering = base::run_blocking<std::expected<void, std::string>>(
        *deps_.blocking, [daemon, record = *info] { return daemon->register_service(record); });
    registered = co_await std::move(registering);
    if (registered || registered.error() != mdns::kNameTaken) {
      break;
    }
  }
  if (!registered) {
    auto closing = base::run_blocking<bool>(*deps_.blocking, [daemon] {
      (void)daemon->shutdown();
      return true;
    });
    co_await std::move(closing);
    auto undo = undo_start(served, answered, registered.error());
    co_return co_await std::move(undo);
  }
  std::optional<std::string> poisoned;
  {
    auto slot = state.mdns_daemon.lock();
    if (slot) {
      **slot = daemon;
    } else {
      poisoned = slot.error();
    }
  }
  if (poisoned) {
    auto undo = undo_start(served, answered, std::move(*poisoned));
    co_return co_await std::move(undo);
  }

  {
    auto config = state.settings.lock();
    if (!config) {
      co_return std::unexpected(config.error());
    }
    **config = records::MediaServerConfig{.path = path,
                                          .port = port,
                                          .username = username,
                                          .password = password,
                                          .stats = *stats,
                                          .auto_start = true};
    if (auto saved = deps_.save_config(***config); !saved) {
      print_err("Failed to save config: " + saved.error());
    }
  }
  show_running(address, port);
  co_return *stats;
}

boost::asio::awaitable<StatsOutcome> MediaLibraryServer::undo_start(discovery::TaskDonePtr served,
                                                                    discovery::TaskDonePtr answered,
                                                                    std::string failure) {
  app::MediaServerState& state = *deps_.state;
  signal_and_clear(state.server);
  if (answered) {
    signal_and_clear(state.discovery_stop);
  }
  // Answered once the ports are free again, so a start right after this one can bind them.
  auto serving_ended = served->wait();
  co_await std::move(serving_ended);
  if (answered) {
    auto answering_ended = answered->wait();
    co_await std::move(answering_ended);
  }
  co_return std::unexpected(std::move(failure));
}

boost::asio::awaitable<void> MediaLibraryServer::stop_media_server() {
  app::MediaServerState& state = *deps_.state;
  signal_and_clear(state.server);
  signal_and_clear(state.discovery_stop);
  mdns::ResponderPtr daemon;
  {
    auto slot = state.mdns_daemon.lock_or_abort();
    daemon = std::exchange(*slot, nullptr);
  }
  if (daemon) {
    // Closing the daemon connection withdraws the record; the goodbye on the network is not
    // awaited. Done here rather than later, so a browse after the stop no longer finds it.
    (void)daemon->shutdown();
  }
  {
    auto config = state.settings.lock_or_abort();
    if (*config) {
      (*config)->auto_start = false;
      if (auto saved = deps_.save_config(**config); !saved) {
        print_err("Failed to update config: " + saved.error());
      }
    }
  }
  show_stopped();
  // A start right after this one binds the same TCP and UDP ports: the tasks holding them end
  // first.
  std::vector<discovery::TaskDonePtr> spawned;
  std::swap(spawned, *spawned_.lock_or_abort());
  for (const auto& task : spawned) {
    auto ended = task->wait();
    co_await std::move(ended);
  }
}

// The tray belongs to the main thread: the changes are posted there in order, the event last.
void MediaLibraryServer::show_running(const std::string& address, std::uint16_t port) {
  auto tray = deps_.state->tray.lock_or_abort();
  if (!*tray || (*tray)->shell == nullptr) {
    return;
  }
  const app::TrayMenuHandles handles = **tray;
  const std::string value = "http://" + address + ":" + std::to_string(port);
  auto emit = deps_.emit;
  handles.shell->post_to_main([handles, value, emit] {
    shell::Shell& shell = *handles.shell;
    (void)shell.set_menu_checked(handles.toggle_media, true);
    (void)shell.set_menu_text(handles.toggle_media, "停止媒体服务");
    (void)shell.set_menu_enabled(handles.media_addr_label, false);
    (void)shell.set_menu_text(handles.media_addr_value, value);
    (void)shell.set_menu_enabled(handles.media_addr_value, false);
    (void)shell.set_menu_enabled(handles.open_folder, true);
    (void)shell.set_tray_icon(handles.icon);
    emit("media-server-status", json::Value(true));
  });
}

void MediaLibraryServer::show_stopped() {
  auto tray = deps_.state->tray.lock_or_abort();
  if (!*tray || (*tray)->shell == nullptr) {
    return;
  }
  const app::TrayMenuHandles handles = **tray;
  auto emit = deps_.emit;
  handles.shell->post_to_main([handles, emit] {
    shell::Shell& shell = *handles.shell;
    (void)shell.set_menu_checked(handles.toggle_media, false);
    (void)shell.set_menu_text(handles.toggle_media, "启动媒体服务");
    (void)shell.set_menu_enabled(handles.media_addr_label, false);
    (void)shell.set_menu_text(handles.media_addr_value, "(未运行)");
    (void)shell.set_menu_enabled(handles.media_addr_value, false);
    (void)shell.set_menu_enabled(handles.open_folder, true);
    (void)shell.set_tray_icon(handles.grey_icon);
    emit("media-server-status", json::Value(false));
  });
}

}  // namespace velmora::media_library
