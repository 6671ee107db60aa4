// Start, stop and status of the file-transfer server, and its request handling. The state's
// fields are each locked for one short step; starts and stops queue on one async lock.
#include "local_servers/transfer/transfer_server.h"

#include <system_error>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <sys/stat.h>

#include "base/await.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "http_client/http_client.h"
#include "local_servers/discovery/discovery_responder.h"
#include "local_servers/discovery/stop_channel.h"
#include "local_servers/inbox/incoming_names.h"
#include "local_servers/webdav/confined_fs.h"
#include "local_servers/webdav/http_server.h"
#include "local_servers/webdav/path_confinement.h"
#include "local_servers/webdav/webdav_handler.h"
#include "logging/logging.h"
#include "records/app_paths.h"
#include "records/json/record.h"
#include "records/records/mdns_service.h"

namespace velmora::transfer {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using records::TransferServiceInfo;
template <class T>
using Result = std::expected<T, std::string>;

logging::LoggerPtr log() {
  static const logging::LoggerPtr logger = logging::get("velmoracast_desktop::media_server");
  return logger;
}

std::optional<TransferServiceInfo> service_from_json(const json::Value& value) {
  auto info = json::from_value<TransferServiceInfo>(value);
  if (!info) {
    return std::nullopt;
  }
  return *info;
}

long long millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

std::string content_length_text(const webdav::Headers& headers) {
  auto value = inbox::visible_header_value(headers.get("content-length"));
  return value ? *value : "unknown";
}

// What the upload left on disk, reached beneath the root as the WebDAV handler reaches it.
std::optional<struct stat> on_disk(const fs::path& root, std::string_view relative) {
  return webdav::stat_beneath(root, relative);
}

fs::path local_path_of(const fs::path& root, std::string_view relative) {
  return relative.empty() ? root : root / fs::path(std::string(relative));
}

// What a start has made so far; released on every failure, kept by the state on success.
struct Started {
  fs::path root;
  std::string root_text;
  std::optional<webdav::TcpListener> listener;
  std::optional<asio::ip::udp::socket> udp;
  mdns::ResponderPtr daemon;
};

Result<void> make_inbox_dir(const fs::path& dir, std::string_view failure) {
  if (std::error_code ec = paths::make_private_dir(dir)) {
    return std::unexpected(std::string(failure) + base::os_error_text(ec));
  }
  return {};
}

void shut_down_daemon(const mdns::ResponderPtr& daemon) {
  if (daemon) {
    (void)daemon->shutdown();
  }
}

// Steps up to the registration; every failure leaves nothing behind but the folders.
asio::awaitable<Result<TransferServiceInfo>> start_locked(const TransferServerDeps& deps) {
  auto executor = co_await asio::this_coro::executor;
  app::TransferServerState& state = *deps.state;

  std::function<Result<fs::path>()> prepare = [&deps]() -> Result<fs::path> {
    auto data = deps.app_data_dir();
    if (!data) {
      return std::unexpected("Failed to resolve transfer app data dir: " + data.error());
    }
    fs::path root = *data / "file-transfer-webdav";
    if (auto made =
            make_inbox_dir(root / "VelmoraCast_Files", "Failed to create transfer inbox dir: ");
        !made) {
      return std::unexpected(made.error());
    }
    if (auto made =
            make_inbox_dir(root / "VelmoraCast_Messages", "Failed to create transfer text dir: ");
        !made) {
      return std::unexpected(made.error());
    }
    return root;
  };
  auto root = co_await base::run_blocking(*deps.blocking, std::move(prepare));
  if (!root) {
    co_return std::unexpected(root.error());
  }
  const std::string root_text = base::path_text(*root);

  auto listener = webdav::TcpListener::bind("0.0.0.0", 0);
  if (!listener) {
    co_return std::unexpected("Failed to bind transfer server port: " + listener.error());
  }
  auto port = listener->local_port();
  if (!port) {
    co_return std::unexpected("Failed to get transfer server port: " + port.error());
  }
  log()->info("[TransferWebDAV][Lifecycle] listener bound port={} root={}", *port, root_text);

  const std::optional<std::string> host_name = deps.host_name ? deps.host_name() : std::nullopt;
  const std::string instance =
      std::string(kTransferInstancePrefix) + transfer_host_label(host_name);
  const std::string mdns_host = instance + ".local.";

  auto context = std::make_shared<TransferRequestContext>();
  context->root = *root;
  context->webdav = webdav::make_webdav_handler({.root = *root, .blocking = deps.blocking});
  context->emit = deps.emit;
  context->blocking = deps.blocking;
  webdav::Handler inner = [context](webdav::Request request) {
    return handle_transfer_server_request(context, std::move(request));
  };
  webdav::Handler router =
      webdav::with_cross_origin(std::move(inner), {.allowed_origins = deps.allowed_origins,
                                                   .advertised_hosts = {mdns_host},
                                                   .host_name = std::nullopt});

  auto udp = discovery::bind_discovery_socket(executor, deps.discovery_port);
  if (!udp) {
    co_return std::unexpected("Failed to bind transfer UDP discovery port " +
                              std::to_string(deps.discovery_port) + ": " + udp.error());
  }
  log()->info("[TransferWebDAV][Lifecycle] discovery responder bound udp_port={} publish_port={}",
              deps.discovery_port, *port);

  std::string address = "127.0.0.1";
  if (deps.default_route_address) {
    if (auto found = deps.default_route_address()) {
      address = *found;
    }
  }
  auto record =
      records::build_mdns_service_info(kTransferServiceType, instance, mdns_host, address, *port,
                                       {{"device_type", "pc"},
                                        {"service_role", "file_transfer"},
                                        {"webdav_port", std::to_string(*port)},
                                        {"platform", "windows"}});
  if (!record) {
    co_return std::unexpected(record.error());
  }
  std::function<Result<mdns::ResponderPtr>()> publish = [&deps,
                                                         &record]() -> Result<mdns::ResponderPtr> {
    auto daemon = deps.create_responder();
    if (!daemon) {
      return std::unexpected(daemon.error());
    }
    if (auto registered = (*daemon)->register_service(*record); !registered) {
      shut_down_daemon(*daemon);
      return std::unexpected(registered.error());
    }
    return *daemon;
  };
  auto daemon = co_await base::run_blocking(*deps.blocking, std::move(publish));
  if (!daemon) {
    co_return std::unexpected(daemon.error());
  }
  log()->info("[TransferWebDAV][Lifecycle] mdns registered instance={} hostname={} ip={} port={}",
              instance, mdns_host, address, *port);

  // From here on nothing fails: the state takes what the start made.
  if (auto guard = state.mdns_daemon.lock()) {
    std::swap(**guard, *daemon);
  } else {
    shut_down_daemon(*daemon);
    co_return std::unexpected(guard.error());
  }
  shut_down_daemon(*daemon);  // an earlier daemon, discarded

  auto [server_sender, server_receiver] = webdav::make_stop_channel();
  auto [discovery_sender, discovery_receiver] = webdav::make_stop_channel();
  if (auto guard = state.server.lock()) {
    **guard = std::make_shared<webdav::StopSender>(std::move(server_sender));
  }
  if (auto guard = state.discovery_stop.lock()) {
    **guard = std::make_shared<webdav::StopSender>(std::move(discovery_sender));
  }

  auto serve_done = std::make_shared<discovery::TaskDone>(executor);
  asio::co_spawn(
      executor,
      webdav::serve_http(std::move(*listener), std::move(router), std::move(server_receiver)),
      [serve_done](std::exception_ptr error, Result<void> served) {
        if (error) {
          log()->error("[TransferWebDAV][Lifecycle] http server exited with error: task failed");
        } else if (!served) {
          log()->error("[TransferWebDAV][Lifecycle] http server exited with error: {}",
                       served.error());
        } else {
          log()->info("[TransferWebDAV][Lifecycle] http server exited cleanly");
        }
        serve_done->mark_done();
      });
  if (auto guard = state.server_task.lock()) {
    **guard = serve_done;
  }

  discovery::ResponderIdentity identity{.kind = discovery::ResponderKind::transfer,
                                        .name = host_name ? base::utf8_lossy(*host_name)
                                                          : "PC-File-Transfer",
                                        .platform = "windows",
                                        .port = *port};
  auto discovery_done = std::make_shared<discovery::TaskDone>(executor);
  // On a strand: the responder races its stop against each receive.
  asio::co_spawn(asio::make_strand(executor),
                 discovery::transfer_discovery_responder(std::move(*udp), std::move(identity),
                                                         std::move(discovery_receiver)),
                 [discovery_done](std::exception_ptr) { discovery_done->mark_done(); });
  if (auto guard = state.discovery_task.lock()) {
    **guard = discovery_done;
  }

  TransferServiceInfo info{
      .path = root_text, .port = *port, .ip = address, .service_role = "file_transfer"};
  if (auto guard = state.service_info.lock()) {
    **guard = json::to_value(info);
  }
  log()->info(
      "[TransferWebDAV][Lifecycle] server ready listen_port={} published_port={} ip={} path={}",
      *port, *port, address, root_text);
  co_return info;
}

template <class T>
std::shared_ptr<T> take(app::PoisonMutex<std::shared_ptr<T>>& field) {
  auto guard = field.lock();
  if (!guard) {
    return nullptr;
  }
  return std::exchange(**guard, nullptr);
}

asio::awaitable<void> stop_locked(const TransferServerDeps& deps) {
  app::TransferServerState& state = *deps.state;
  std::string status = "none";
  if (auto guard = state.service_info.lock(); guard && **guard) {
    if (auto info = service_from_json(***guard)) {
      status = "port=" + std::to_string(info->port) + " ip=" + info->ip + " path=" + info->path;
    }
  }
  log()->info("[TransferWebDAV][Lifecycle] stop requested status={}", status);

  auto server_task = take(state.server_task);
  auto discovery_task = take(state.discovery_task);
  if (auto sender = take(state.server)) {
    sender->send();
  }
  if (auto sender = take(state.discovery_stop)) {
    sender->send();
  }
  if (auto daemon = take(state.mdns_daemon)) {
    log()->info("[TransferWebDAV][Lifecycle] shutting down mdns publisher");
    // Awaited, so a stop that returns has withdrawn the record.
    std::function<bool()> work = [daemon] {
      shut_down_daemon(daemon);
      return true;
    };
    co_await base::run_blocking(*deps.blocking, std::move(work));
  }
  if (discovery_task) {
    co_await discovery_task->wait();
  }
  if (server_task) {
    co_await server_task->wait();
  }
  if (auto guard = state.service_info.lock()) {
    (*guard)->reset();
  }
  log()->info("[TransferWebDAV][Lifecycle] stop completed");
}

}  // namespace

struct StartStopLock::Impl {
  explicit Impl(const asio::any_io_executor& executor) : token(executor, 1) {}

  // One slot: holding the lock is having a value in it; the next sender waits for the slot.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> token;
};

StartStopLock::StartStopLock(asio::io_context& io)
    : impl_(std::make_unique<Impl>(io.get_executor())) {
}

StartStopLock::~StartStopLock() = default;

asio::awaitable<std::shared_ptr<void>> StartStopLock::acquire() {
  co_await impl_->token.async_send(boost::system::error_code{}, asio::use_awaitable);
  Impl* impl = impl_.get();
  co_return std::shared_ptr<void>(
      impl, [](Impl* held) { held->token.try_receive([](boost::system::error_code) {}); });
}

std::string transfer_host_label(const std::optional<std::string>& host_name) {
  if (!host_name || host_name->empty()) {
    return "PC";
  }
  std::string label = base::utf8_lossy(*host_name);
  for (char& c : label) {
    if (c == ' ') {
      c = '_';
    }
  }
  return label;
}

asio::awaitable<Result<TransferServiceInfo>>
ensure_transfer_server_started(TransferServerDeps deps) {
  auto held = co_await deps.lock->acquire();
  if (auto running = check_transfer_server_status(*deps.state)) {
    log()->info("[TransferWebDAV][Lifecycle] reuse running server port={} ip={} path={}",
                running->port, running->ip, running->path);
    co_return *running;
  }
  auto started = co_await start_locked(deps);
  co_return started;
}

asio::awaitable<void> stop_transfer_server(TransferServerDeps deps) {
  auto held = co_await deps.lock->acquire();
  co_await stop_locked(deps);
}

std::optional<TransferServiceInfo> check_transfer_server_status(app::TransferServerState& state) {
  {
    auto guard = state.server.lock();
    if (!guard || !**guard) {
      return std::nullopt;
    }
  }
  auto guard = state.service_info.lock();
  if (!guard || !**guard) {
    return std::nullopt;
  }
  return service_from_json(***guard);
}

std::string strip_ov_files_prefix(std::string_view path, std::string_view query, bool has_query) {
  std::string rewritten(path);
  if (path.size() >= 9 && path.starts_with("/ov_files")) {
    while (path.starts_with("/ov_files")) {
      path.remove_prefix(9);
    }
    // The request target must stay a path: "/ov_filesx" serves "/x".
    rewritten = path.empty() ? "/" : (path.front() == '/' ? "" : "/") + std::string(path);
  }
  if (has_query) {
    rewritten += "?";
    rewritten += query;
  }
  return rewritten;
}

asio::awaitable<webdav::Response>
handle_transfer_server_request(std::shared_ptr<const TransferRequestContext> context,
                               webdav::Request request) {
  const auto arrival = std::chrono::steady_clock::now();
  const std::string method = request.method;
  const std::string received = request.path().empty() ? "/" : std::string(request.path());
  const std::string content_length = content_length_text(request.headers);
  inbox::SenderHeaders sender{
      .sender_ip = inbox::visible_header_value(request.headers.get("x-qzc-sender-ip")),
      .device_id = inbox::visible_header_value(request.headers.get("x-qzc-device-id")),
      .device_name = inbox::visible_header_value(request.headers.get("x-qzc-device-name")),
      .device_type = inbox::visible_header_value(request.headers.get("x-qzc-device-type"))};

  const bool has_query = request.target.find('?') != std::string::npos;
  request.target = strip_ov_files_prefix(received, request.query(), has_query);

  const bool is_put = method == "PUT";
  inbox::IncomingNameClaim claim;  // held until the upload is on disk and recorded
  if (is_put) {
    std::string decoded = webdav::percent_decode_lossy(request.path());
    claim = inbox::claim_free_incoming_name(context->root, decoded);
    if (claim.path() != decoded) {
      if (auto target = inbox::retarget_request_path(request.target, claim.path())) {
        request.target = std::move(*target);
      } else {
        log()->warn("[TransferWebDAV][PUT] failed to rewrite duplicate incoming path original={} "
                    "target={} error={}",
                    decoded, claim.path(), target.error());
      }
    }
  }

  const std::string effective(request.path());
  const std::string decoded = webdav::percent_decode_lossy(effective);
  const std::string relative(inbox::relative_request_path(decoded));
  const fs::path local = local_path_of(context->root, relative);

  webdav::Response response = co_await context->webdav(std::move(request));
  const std::string status = http::status_text(static_cast<int>(response.status));
  log()->info("[TransferWebDAV][Response] method={} path={} status={} elapsed_ms={}", method,
              effective, status, millis_since(arrival));
  if (!is_put) {
    co_return response;
  }

  const auto info =
      webdav::is_confined_path(decoded) ? on_disk(context->root, relative) : std::nullopt;
  std::optional<std::uint64_t> size;
  if (info) {
    size = static_cast<std::uint64_t>(info->st_size);
  }
  log()->info("[TransferWebDAV][PUT] path={} content_length={} disk_size={} status={} "
              "elapsed_ms={} fs_path={}",
              effective, content_length,
              size ? "Some(" + std::to_string(*size) + ")" : std::string("None"), status,
              millis_since(arrival), base::path_text(local));
  const inbox::InboxKind kind = inbox::classify_incoming_upload(relative, true);
  if (kind == inbox::InboxKind::none || response.status < 200 || response.status > 299 ||
      (info && S_ISDIR(info->st_mode))) {
    co_return response;
  }
  auto record = inbox::build_incoming_record({.decoded_path = decoded,
                                              .local_path = local,
                                              .disk_size = size,
                                              .kind = kind,
                                              .sender = std::move(sender),
                                              .target_service_role = "file_transfer",
                                              .username = std::nullopt},
                                             context->now);
  std::function<Result<void>()> append = [&record] {
    return inbox::append_incoming_transfer_record(record);
  };
  if (auto stored = co_await base::run_blocking(*context->blocking, std::move(append)); !stored) {
    log()->error("[TransferWebDAV][PUT] failed to persist incoming transfer record path={} "
                 "error={}",
                 effective, stored.error());
    co_return response;
  }
  if (context->emit) {
    context->emit("file-transfer-incoming-received",
                  json::raw_json(records::encode_incoming_record(record)));
  }
  co_return response;
}

}  // namespace velmora::transfer
