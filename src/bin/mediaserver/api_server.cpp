// The API's listener is one Asio thread with a coroutine per connection: one request, one
// reply, then the connection closes, as the application's client reads until the close. Any
// local program can connect, so connections, request sizes and the time to send one are capped.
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

#include "base/connection_slots.h"
#include "base/http_request_io.h"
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
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

logging::LoggerPtr& api_log() {
  static logging::LoggerPtr log = logging::get("MediaServer::api");
  return log;
}

http::response<http::string_body> to_response(ApiReply reply, unsigned version) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
  response.set(http::field::server, "MediaServer");
  response.set(http::field::content_type, "application/json; charset=utf-8");
  response.set(http::field::connection, "close");
  response.keep_alive(false);
  response.body() = std::move(reply.body);
  response.prepare_payload();
  return response;
}

// A connection's failure ends that connection only.
void log_failure(const std::exception_ptr& failure) {
  if (!failure) {
    return;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    api_log()->error("API connection failed: {}", error.what());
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
    if (!error) {
      port_ = acceptor_.local_endpoint(error).port();
    }
    if (error) {
      return std::unexpected("API listener on 127.0.0.1:" + std::to_string(port) + ": " +
                             base::os_error_text(error.value()));
    }
    return {};
  }

  std::uint16_t port() const override { return port_; }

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
      auto [error, socket] = co_await acceptor_.async_accept(kUseTuple);
      if (error) {
        co_return;
      }
      // Every peer is this computer: the cap is the server's alone.
      auto slot = slots_.try_take("127.0.0.1");
      if (!slot) {
        // Full: the newest connection goes, the ones being answered stay.
        boost::system::error_code ignored;
        socket.close(ignored);
        continue;
      }
      asio::co_spawn(io_, serve(std::move(socket), std::move(*slot)), log_failure);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket,
                              [[maybe_unused]] base::ConnectionSlots::Slot slot) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    auto read = co_await base::read_checked_request(
        stream, buffer, {kApiRequestHeadLimit, kApiRequestBodyLimit, kRequestDeadline},
        [](unsigned status, unsigned version) {
          api_log()->info("refused a request -> {}", status);
          return to_response(refusal_reply(status), version);
        });
    if (!read) {
      co_return;
    }
    const auto& request = *read;
    const std::string target(request.target());
    ApiReply reply = handle_api_request(request.method_string(), target, secret_, registry_);
    api_log()->info("{} {} -> {}", std::string(request.method_string()), mask_secret(target),
                    reply.status);
    co_await base::send_last_answer(stream, to_response(std::move(reply), request.version()));
  }

  asio::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  base::ConnectionSlots slots_{kMaxApiConnections, kMaxApiConnections};
  std::uint16_t port_ = 0;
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
