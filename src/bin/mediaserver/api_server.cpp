// The API's listener is one Asio thread with a coroutine per connection: one request, one
// reply, then the connection closes, as the application's client reads until the close.
#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/os_error.h"
#include "bin/mediaserver/api.h"
#include "logging/logging.h"

namespace velmora::mediaserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kRequestDeadline = std::chrono::seconds(5);

logging::LoggerPtr& logger() {
  static logging::LoggerPtr log = logging::get("MediaServer::api");
  return log;
}

// A connection's failure ends that connection only.
void log_failure(const std::exception_ptr& failure) {
  if (!failure) {
    return;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    logger()->error("API connection failed: {}", error.what());
  }
}

class BeastApiServer final : public ApiServer {
public:
  BeastApiServer(std::string secret, const StreamRegistry& registry)
      : secret_(std::move(secret)), registry_(registry) {}

  ~BeastApiServer() override { stop(); }

  // Only 127.0.0.1: the API is for the application on this computer.
  std::expected<void, std::string> open(std::uint16_t port) {
    boost::system::error_code error;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor_.open(endpoint.protocol(), error);
    if (!error) {
      acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
      acceptor_.bind(endpoint, error);
    }
    if (!error) {
      acceptor_.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
      return std::unexpected("API listener on 127.0.0.1:" + std::to_string(port) + ": " +
                             base::os_error_text(error.value()));
    }
    return {};
  }

  void run() {
    asio::co_spawn(io_, listen(), log_failure);
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "mediaserver-api");
      io_.run();
    });
  }

  void stop() override {
    if (!thread_.joinable()) {
      return;
    }
    asio::post(io_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      io_.stop();
    });
    thread_.join();
  }

private:
  asio::awaitable<void> listen() {
    for (;;) {
      auto [error, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error) {
        co_return;
      }
      asio::co_spawn(io_, serve(std::move(socket)), log_failure);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    stream.expires_after(kRequestDeadline);
    auto [read_error, read_bytes] =
        co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
    (void)read_bytes;
    if (read_error) {
      co_return;
    }
    const std::string target(request.target());
    ApiReply reply = handle_api_request(request.method_string(), target, secret_, registry_);
    logger()->info("{} {} -> {}", std::string(request.method_string()), mask_secret(target),
                   reply.status);
    http::response<http::string_body> response{static_cast<http::status>(reply.status),
                                               request.version()};
    response.set(http::field::server, "MediaServer");
    response.set(http::field::content_type, "application/json; charset=utf-8");
    response.set(http::field::connection, "close");
    response.keep_alive(false);
    response.body() = std::move(reply.body);
    response.prepare_payload();
    auto [write_error, written] =
        co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    (void)written;
    (void)write_error;
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  std::string secret_;
  const StreamRegistry& registry_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<ApiServer>, std::string>
ApiServer::start(std::uint16_t port, std::string secret, const StreamRegistry& registry) {
  auto server = std::make_unique<BeastApiServer>(std::move(secret), registry);
  if (auto opened = server->open(port); !opened) {
    return std::unexpected(opened.error());
  }
  server->run();
  return std::unique_ptr<ApiServer>(std::move(server));
}

}  // namespace velmora::mediaserver
