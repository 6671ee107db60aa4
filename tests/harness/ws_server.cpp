// Beast server after example/http/server/awaitable: one coroutine per connection, a deadline on
// every HTTP read, WebSocket sessions with a strand-serialised write queue.
#include "tests/harness/ws_server.h"

#include <chrono>
#include <deque>
#include <iostream>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast.hpp>

#include "tests/harness/asset_http.h"

namespace velmora::harness {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string query_value(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) {
    return {};
  }
  auto query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == key && eq != std::string_view::npos) {
      return std::string(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) {
      break;
    }
    query = query.substr(amp + 1);
  }
  return {};
}

class WsClient final : public Client, public std::enable_shared_from_this<WsClient> {
public:
  WsClient(beast::tcp_stream stream, std::string window)
      : ws_(std::move(stream)), window_(std::move(window)) {}

  void send(std::string line) override {
    asio::post(ws_.get_executor(), [self = shared_from_this(), line = std::move(line)]() mutable {
      if (self->closed_) {
        return;
      }
      self->queue_.push_back(std::move(line));
      if (!self->writing_) {
        self->write_next();
      }
    });
  }

  const std::string& window() const override { return window_; }

  asio::awaitable<void> run(Hub& hub, http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    auto [ec] = co_await ws_.async_accept(request, kTuple);
    if (ec) {
      co_return;
    }
    auto self = shared_from_this();
    hub.attach(self);
    beast::flat_buffer buffer;
    for (;;) {
      auto [read_ec, n] = co_await ws_.async_read(buffer, kTuple);
      if (read_ec) {
        break;  // closed by the peer, timed out, or stopped
      }
      hub.receive(self, beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
    }
    closed_ = true;
    queue_.clear();
    hub.detach(this);
  }

  // On the io thread (the server has one, so every strand runs there).
  void close() {
    closed_ = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

private:
  void write_next() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (!self->queue_.empty()) {
                        self->queue_.pop_front();
                      }
                      if (ec || self->closed_) {
                        self->closed_ = true;
                        self->queue_.clear();
                        self->writing_ = false;
                        return;
                      }
                      if (self->queue_.empty()) {
                        self->writing_ = false;
                      } else {
                        self->write_next();
                      }
                    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::string window_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool closed_ = false;
};

class WsServerImpl final : public WsServer {
public:
  WsServerImpl(Hub& hub, shell::AssetStorePtr assets, std::string csp)
      : hub_(hub), assets_(std::move(assets)), csp_(std::move(csp)), acceptor_(ioc_) {}

  ~WsServerImpl() override { stop(); }

  std::expected<void, std::string> listen(const std::string& host, std::uint16_t port) {
    beast::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (ec) {
      return std::unexpected("invalid listen address " + host + ": " + ec.message());
    }
    tcp::endpoint endpoint(address, port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) {
      acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
      acceptor_.bind(endpoint, ec);
    }
    if (!ec) {
      acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
      return std::unexpected("cannot listen on " + host + ":" + std::to_string(port) + ": " +
                             ec.message());
    }
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(ioc_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
    return {};
  }

  std::uint16_t port() const override { return port_; }

  void stop() override {
    if (stopped_.exchange(true)) {
      return;
    }
    // Sessions still open are closed; their coroutine frames go with the io_context.
    asio::post(ioc_, [this] {
      beast::error_code ec;
      acceptor_.close(ec);
      for (const auto& weak : sessions_) {
        if (auto s = weak.lock()) {
          s->close();
        }
      }
      ioc_.stop();
    });
    if (thread_.joinable()) {
      thread_.join();
    }
  }

private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(ioc_), kTuple);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) {
          co_return;
        }
        continue;
      }
      auto executor = socket.get_executor();
      asio::co_spawn(executor, run_session(std::move(socket)), [](std::exception_ptr e) {
        if (e) {
          try {
            std::rethrow_exception(e);
          } catch (const std::exception& ex) {
            std::cerr << "harness: session failed: " << ex.what() << "\n";
          }
        }
      });
    }
  }

  asio::awaitable<void> run_session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(1024 * 1024);
      stream.expires_after(std::chrono::seconds(30));
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
      if (ec) {
        break;  // end of stream is the normal end; timeouts and bad requests close too
      }
      auto request = parser.release();
      std::string target(request.target());
      if (websocket::is_upgrade(request)) {
        if (target != "/ipc" && !target.starts_with("/ipc?")) {
          break;
        }
        std::string window = query_value(target, "window");
        stream.expires_never();
        auto client = std::make_shared<WsClient>(std::move(stream),
                                                 window.empty() ? std::string("main") : window);
        sessions_.insert(client);
        co_await client->run(hub_, std::move(request));
        sessions_.erase(client);
        co_return;
      }
      auto answer =
          answer_asset_request(*assets_, std::string(request.method_string()), target, csp_);
      http::response<http::string_body> response{static_cast<http::status>(answer.status),
                                                 request.version()};
      response.set(http::field::server, "velmoracast_ipc_harness");
      response.set(http::field::content_type, answer.content_type);
      response.set(http::field::cache_control, "no-cache");
      if (!answer.csp.empty()) {
        response.set("Content-Security-Policy", answer.csp);
      }
      response.keep_alive(request.keep_alive());
      response.body() = std::move(answer.body);
      response.content_length(answer.content_length);
      bool keep_alive = response.keep_alive();
      // HEAD: the length of the asset with no body; the serializer must not send one.
      http::response_serializer<http::string_body> serializer(response);
      if (request.method() == http::verb::head) {
        serializer.split(true);
        auto [hec, hn] = co_await http::async_write_header(stream, serializer, kTuple);
        if (hec) {
          break;
        }
      } else {
        auto [wec, wn] = co_await http::async_write(stream, serializer, kTuple);
        if (wec) {
          break;
        }
      }
      if (!keep_alive) {
        break;
      }
    }
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  Hub& hub_;
  shell::AssetStorePtr assets_;
  std::string csp_;
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
  // Touched only on the io thread; owner_less so expired entries still compare.
  std::set<std::weak_ptr<WsClient>, std::owner_less<std::weak_ptr<WsClient>>> sessions_;
};

}  // namespace

std::expected<std::unique_ptr<WsServer>, std::string> WsServer::start(Hub& hub,
                                                                      shell::AssetStorePtr assets,
                                                                      const std::string& host,
                                                                      std::uint16_t port,
                                                                      std::string csp) {
  auto server = std::make_unique<WsServerImpl>(hub, std::move(assets), std::move(csp));
  if (auto listening = server->listen(host, port); !listening) {
    return std::unexpected(listening.error());
  }
  return server;
}

}  // namespace velmora::harness
