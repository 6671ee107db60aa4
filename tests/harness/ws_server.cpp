// Beast server after example/http/server/awaitable: one coroutine per connection, a deadline on
// every HTTP read, WebSocket sessions with a strand-serialised, bounded write queue. Only
// loopback is served, and a browser's upgrade only from the harness's own page.
#include "tests/harness/ws_server.h"

#include <chrono>
#include <deque>
#include <iostream>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast.hpp>

#include "platform/shell/plugins.h"
#include "tests/harness/asset_http.h"

namespace velmora::harness {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Beast's former default message limit: a longer call is read to its end, dropped and answered.
constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;
// What a client may leave unread before it is dropped; one message alone may be longer.
constexpr std::size_t kMaxQueuedBytes = 32 * 1024 * 1024;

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
      if (!self->queue_.empty() && self->queued_bytes_ + line.size() > kMaxQueuedBytes) {
        std::cerr << "harness: dropped a bridge client of window " << self->window_ << ": "
                  << self->queued_bytes_ << " bytes unread\n";
        self->close();
        return;
      }
      self->queued_bytes_ += line.size();
      self->queue_.push_back(std::move(line));
      if (!self->writing_) {
        self->write_next();
      }
    });
  }

  const std::string& window() const override { return window_; }

  asio::awaitable<void> run(Hub& hub, http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // Messages are read in pieces against our own limit, so that a long one can be answered.
    ws_.read_message_max(0);
    auto [ec] = co_await ws_.async_accept(request, kTuple);
    if (ec) {
      co_return;
    }
    auto self = shared_from_this();
    hub.attach(self);
    beast::flat_buffer buffer;
    std::size_t message_bytes = 0;
    for (;;) {
      auto [read_ec, n] = co_await ws_.async_read_some(buffer, 64 * 1024, kTuple);
      if (read_ec) {
        break;  // closed by the peer, timed out, or stopped
      }
      message_bytes += n;
      if (message_bytes > kMaxMessageBytes) {
        buffer.consume(buffer.size());  // the rest of it is read and dropped
      }
      if (!ws_.is_message_done()) {
        continue;
      }
      if (message_bytes > kMaxMessageBytes) {
        hub.refuse(self, nullptr,
                   "invalid message: " + std::to_string(message_bytes) + " bytes, more than " +
                       std::to_string(kMaxMessageBytes));
      } else {
        hub.receive(self, beast::buffers_to_string(buffer.data()));
      }
      buffer.consume(buffer.size());
      message_bytes = 0;
    }
    // A write in flight still reads the front of the queue: its handler empties the queue.
    close();
    if (!writing_) {
      queue_.clear();
      queued_bytes_ = 0;
    }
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
                        self->queued_bytes_ -= self->queue_.front().size();
                        self->queue_.pop_front();
                      }
                      if (ec || self->closed_) {
                        self->closed_ = true;
                        self->queue_.clear();
                        self->queued_bytes_ = 0;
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
  std::size_t queued_bytes_ = 0;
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
    // The bridge runs every command of the back end without a login: never off this machine.
    if (!address.is_loopback()) {
      return std::unexpected("refusing to listen on " + host + ": only loopback addresses");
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
    std::string shown = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    own_origins_ = {"http://" + shown + ":" + std::to_string(port_),
                    "http://localhost:" + std::to_string(port_)};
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
        // A browser names the page that opens the socket; another site's page may not drive
        // the back end. Programs that send no Origin (test clients) are not pages.
        if (auto origin = request.find(http::field::origin);
            origin != request.end() && !own_origins_.contains(std::string(origin->value()))) {
          std::cerr << "harness: refused a bridge connection from origin " << origin->value()
                    << "\n";
          http::response<http::string_body> refusal{http::status::forbidden, request.version()};
          refusal.set(http::field::content_type, "text/plain");
          refusal.body() = "origin not allowed";
          refusal.prepare_payload();
          refusal.keep_alive(false);
          co_await http::async_write(stream, refusal, kTuple);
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
      auto method = std::string(request.method_string());
      auto answer = target.starts_with(kLocalFilePrefix)
                        ? answer_local_file_request(method, target, shell::default_fs_roots())
                        : answer_asset_request(*assets_, method, target, csp_);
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
  std::set<std::string> own_origins_;  // of the page at "/", set before the thread starts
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
