// On Boost.Beast: one coroutine per connection on a strand shared with the acceptor, so the stop
// path (close the acceptor, wind idle connections down) never races a new accept.
#include "devices/manifest_server.h"

#include <chrono>
#include <memory>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/app.h"
#include "base/await.h"
#include "base/connection_slots.h"
#include "base/http_request_io.h"
#include "devices/log.h"
#include "logging/logging.h"

namespace velmora::devices {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Televisions send a short GET; its head and body within 15 s from the first byte awaited.
constexpr base::RequestLimits kRequestLimits{16 * 1024, 64 * 1024, std::chrono::seconds(15)};
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

json::Value unavailable() {
  return json::Value{{"available", false}};
}

json::Value cast_capability(app::ReceiverState& receiver) {
  auto guard = receiver.shared->lock();
  if (!guard) {
    return unavailable();
  }
  if (!(*guard)->running) {
    return unavailable();
  }
  const auto& status = (*guard)->status;
  json::Value cast{{"available", true}, {"signalingPath", "/cast/request"}};
  cast["bindIp"] = status.bind_ip ? json::Value(*status.bind_ip) : json::Value(nullptr);
  cast["signalingPort"] =
      status.signaling_port ? json::Value(*status.signaling_port) : json::Value(nullptr);
  return cast;
}

json::Value media_capability(app::MediaServerState& media) {
  bool running = false;
  if (auto guard = media.server.lock()) {
    running = static_cast<bool>(**guard);
  }
  if (!running) {
    return unavailable();
  }
  json::Value port = nullptr;
  if (auto guard = media.settings.lock(); guard && **guard) {
    port = (**guard)->port;
  }
  return json::Value{{"available", true}, {"port", port}};
}

// The transfer server's service, as check_transfer_server_status gives it: running and described.
std::optional<std::uint16_t> transfer_port(app::TransferServerState& transfer) {
  {
    auto guard = transfer.server.lock();
    if (!guard || !**guard) {
      return std::nullopt;
    }
  }
  auto guard = transfer.service_info.lock();
  if (!guard || !**guard) {
    return std::nullopt;
  }
  const json::Value& info = ***guard;
  if (!info.is_object() || !info.contains("port") || !info["port"].is_number_integer()) {
    return std::nullopt;
  }
  const auto port = info["port"].get<std::int64_t>();
  if (port < 0 || port > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

json::Value file_transfer_capability(app::TransferServerState& transfer) {
  if (auto port = transfer_port(transfer)) {
    return json::Value{{"available", true}, {"port", *port}};
  }
  return unavailable();
}

// What the stop path and the connections share; touched only on the server's strand.
struct ServerControl {
  explicit ServerControl(tcp::acceptor listener)
      : acceptor(std::move(listener)), drained(acceptor.get_executor()) {
    drained.expires_at(std::chrono::steady_clock::time_point::max());
  }

  tcp::acceptor acceptor;
  base::ConnectionSlots slots{kMaxManifestConnections, kMaxManifestConnectionsPerPeer};
  bool stopping = false;
  std::size_t open = 0;
  std::set<beast::tcp_stream*> idle;  // waiting for a request
  asio::steady_timer drained;         // cancelled when the last connection ends
};

using ControlPtr = std::shared_ptr<ServerControl>;

http::response<http::string_body> to_response(const ManifestAnswer& answer, unsigned version) {
  http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
  if (answer.content_type) {
    response.set(http::field::content_type, *answer.content_type);
  }
  if (answer.allow) {
    response.set(http::field::allow, *answer.allow);
  }
  response.body() = answer.body;
  response.prepare_payload();
  if (!answer.send_body) {
    // HEAD keeps GET's length and sends nothing.
    const std::size_t length = answer.body.size();
    response.body().clear();
    response.content_length(length);
  }
  return response;
}

asio::awaitable<void> run_session(ControlPtr control,
                                  tcp::socket socket,
                                  [[maybe_unused]] base::ConnectionSlots::Slot slot,
                                  MakerServiceDeps deps) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  ++control->open;
  for (;;) {
    if (control->stopping) {
      break;
    }
    control->idle.insert(&stream);
    auto read =
        co_await base::read_checked_request(stream, buffer, kRequestLimits, base::plain_refusal);
    control->idle.erase(&stream);
    if (!read) {
      break;  // end of stream, deadline, a refused request or the stop
    }
    const http::request<http::string_body>& request = *read;
    const ManifestAnswer answer = answer_manifest_request(
        std::string_view(request.method_string()), std::string_view(request.target()),
        [&deps] { return json::write_compact(manifest_handler(deps)); });
    auto response = to_response(answer, request.version());
    const bool keep_alive = request.keep_alive() && !control->stopping;
    response.keep_alive(keep_alive);
    http::response_serializer<http::string_body> serializer(response);
    if (!answer.send_body) {
      serializer.split(true);
      auto [write_error, written] =
          co_await http::async_write_header(stream, serializer, kUseTuple);
      if (write_error) {
        break;
      }
    } else {
      auto [write_error, written] = co_await http::async_write(stream, serializer, kUseTuple);
      if (write_error) {
        break;
      }
    }
    if (!keep_alive) {
      break;
    }
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (--control->open == 0) {
    control->drained.cancel();
  }
}

asio::awaitable<void> serve_manifest(ControlPtr control, MakerServiceDeps deps) {
  std::optional<beast::error_code> failure;
  for (;;) {
    auto [error, socket] = co_await control->acceptor.async_accept(kUseTuple);
    if (control->stopping) {
      break;
    }
    if (error) {
      if (error == asio::error::connection_aborted || error == asio::error::no_buffer_space ||
          error == asio::error::no_descriptors) {
        continue;  // the peer's or a passing shortage, not the server's end
      }
      failure = error;
      break;
    }
    beast::error_code peer_error;
    const auto peer = socket.remote_endpoint(peer_error).address().to_string();
    auto slot = control->slots.try_take(peer);
    if (!slot) {
      // Full, or that peer holds its share: the newest connection goes, the others stay.
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    asio::co_spawn(control->acceptor.get_executor(),
                   run_session(control, std::move(socket), std::move(*slot), deps), asio::detached);
  }
  beast::error_code ignored;
  control->acceptor.close(ignored);
  // Graceful: the connections answering a request finish it.
  while (control->open > 0) {
    co_await control->drained.async_wait(kUseTuple);
  }
  if (failure) {
    service_log()->error("[VelmoraService] 通用接口服务退出: {}", failure->message());
  }
  service_log()->info("[VelmoraService] 通用接口服务已停止");
}

}  // namespace

json::Value manifest_handler(const MakerServiceDeps& deps) {
  json::Value capabilities{{"cast", cast_capability(*deps.receiver)},
                           {"media", media_capability(*deps.media_server)},
                           {"fileTransfer", file_transfer_capability(*deps.transfer_server)}};
  return json::Value{{"app", "velmoracast"},
                     {"capabilities", std::move(capabilities)},
                     {"deviceType", "pc"},
                     {"name", maker_service_host_name(*deps.network)},
                     // Kept as the televisions expect it.
                     {"platform", "windows"},
                     {"version", deps.version}};
}

ManifestAnswer answer_manifest_request(std::string_view method,
                                       std::string_view target,
                                       const std::function<std::string()>& manifest) {
  const std::string_view path = target.substr(0, target.find('?'));
  ManifestAnswer answer;
  if (path != "/manifest") {
    answer.status = 404;
    return answer;
  }
  if (method != "GET" && method != "HEAD") {
    answer.status = 405;
    answer.allow = "GET,HEAD";
    return answer;
  }
  answer.content_type = "application/json";
  answer.body = manifest();
  answer.send_body = method == "GET";
  return answer;
}

asio::awaitable<std::expected<void, std::string>> start_maker_service(MakerServiceDeps deps) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  tcp::acceptor listener(strand);
  beast::error_code error;
  const tcp::endpoint any(asio::ip::address_v4::any(), 0);
  listener.open(any.protocol(), error);
  if (!error) {
    listener.set_option(asio::socket_base::reuse_address(true), error);
  }
  if (!error) {
    listener.bind(any, error);
  }
  if (!error) {
    listener.listen(asio::socket_base::max_listen_connections, error);
  }
  if (error) {
    co_return std::unexpected("通用接口服务绑定失败: " + error.message());
  }
  const tcp::endpoint local = listener.local_endpoint(error);
  if (error) {
    co_return std::unexpected("读取通用接口服务端口失败: " + error.message());
  }
  const std::uint16_t port = local.port();

  auto control = std::make_shared<ServerControl>(std::move(listener));
  asio::co_spawn(strand, serve_manifest(control, deps), asio::detached);
  // The signal is given when its last reference goes, from whichever thread drops it.
  app::OpaqueHandle stop_signal(nullptr, [control](void*) {
    asio::post(control->acceptor.get_executor(), [control] {
      control->stopping = true;
      beast::error_code ignored;
      control->acceptor.close(ignored);
      for (beast::tcp_stream* stream : control->idle) {
        stream->cancel();
      }
    });
  });
  app::OpaqueHandle previous;
  if (auto guard = deps.service->manifest_stop_signal.lock()) {
    previous = std::exchange(**guard, std::move(stop_signal));
  }
  previous.reset();  // a server started earlier stops
  if (auto guard = deps.service->manifest_port.lock()) {
    **guard = port;
  }

  const MakerServiceNames names = maker_service_names(*deps.network);
  const std::string addresses = maker_service_addresses(deps);
  auto registered = co_await base::run_blocking<std::expected<std::string, std::string>>(
      *deps.blocking, [&deps, port] { return maker_service_register(deps, port); });
  if (!registered) {
    co_return std::unexpected(registered.error());
  }
  service_log()->info("[VelmoraService] 通用接口服务已就绪 instance={} host={} ips=[{}] port={} "
                      "manifest={}:{}/manifest",
                      names.instance_name, names.host_name, addresses, port, addresses, port);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> run_maker_service_start_task(MakerServiceDeps deps) {
  auto started = co_await start_maker_service(std::move(deps));
  if (!started) {
    service_log()->error("[VelmoraService] 通用接口服务启动失败: {}", started.error());
  }
}

void register_maker_service(app::Lifecycle& lifecycle, MakerServiceDeps deps) {
  lifecycle.add(app::Step::start_maker_service, [deps](app::App& app) -> app::StepOutcome {
    app.spawn(run_maker_service_start_task(deps), "maker-service-start");
    return {};
  });
  lifecycle.add(app::Step::maker_service_unregister, [deps](app::App&) -> app::StepOutcome {
    maker_service_unregister(deps);
    return {};
  });
}

}  // namespace velmora::devices
