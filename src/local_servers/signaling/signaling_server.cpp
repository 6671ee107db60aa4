// On Boost.Beast: each connection is a coroutine on a strand of its own; after the upgrade a
// room member is two coroutines on that strand, one writing what the room publishes and one
// reading what the peer sends. Rooms meet only in their broadcast rings, so a slow member falls
// behind and is closed instead of holding the room back.
#include "local_servers/signaling/signaling_server.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/ice_redaction.h"
#include "base/os_error.h"
#include "local_servers/signaling/room_channel.h"
#include "local_servers/signaling/signaling_http.h"
#include "logging/logging.h"

namespace velmora::signaling {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kRequestDeadline = std::chrono::seconds(30);
constexpr auto kHandshakeDeadline = std::chrono::seconds(30);

logging::LoggerPtr& logger() {
  static logging::LoggerPtr log = logging::get("velmoracast_desktop::webrtc");
  return log;
}

std::mutex g_port_mutex;
std::optional<std::uint16_t> g_port;

// The rooms of one server; the lock covers a look-up or insert, never a message.
struct SignalingState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<RoomChannel>> rooms;

  std::shared_ptr<RoomChannel> room(const std::string& id) {
    std::lock_guard lock(mutex);
    auto& slot = rooms[id];
    if (!slot) {
      slot = std::make_shared<RoomChannel>(kRoomCapacity);
    }
    return slot;
  }
};

using StatePtr = std::shared_ptr<SignalingState>;
using WakeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
using Socket = websocket::stream<beast::tcp_stream>;

std::string bind_address(std::uint16_t port) {
  return "0.0.0.0:" + std::to_string(port);
}

std::string error_text(const boost::system::error_code& error) {
  if (error.category() == boost::system::system_category() ||
      error.category() == asio::error::get_system_category()) {
    return base::os_error_text(error.value());
  }
  return error.message();
}

boost::system::error_code bind_listener(tcp::acceptor& acceptor, std::uint16_t port) {
  boost::system::error_code error;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  const tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
  if (acceptor.open(endpoint.protocol(), error)) {
    return error;
  }
  // As the common listeners do: a port left in TIME_WAIT may be bound again, a listening one not.
  acceptor.set_option(asio::socket_base::reuse_address(true), ignored);
  if (acceptor.bind(endpoint, error) ||
      acceptor.listen(asio::socket_base::max_listen_connections, error)) {
    acceptor.close(ignored);
    return error;
  }
  return {};
}

// Writes what the room publishes until a send fails or the member falls behind the ring.
asio::awaitable<void>
forward_room_messages(Socket& socket, RoomSubscription& subscription, WakeChannel& wake) {
  RoomMessage message;
  for (;;) {
    switch (subscription.take(message)) {
    case RoomSubscription::Next::message: {
      socket.text(true);
      auto [error, written] = co_await socket.async_write(asio::buffer(*message), kUseTuple);
      message.reset();
      if (error) {
        co_return;
      }
      break;
    }
    case RoomSubscription::Next::lagged:
      co_return;
    case RoomSubscription::Next::empty: {
      auto [error] = co_await wake.async_receive(kUseTuple);
      if (error) {
        co_return;
      }
      break;
    }
    }
  }
}

// Publishes the peer's text messages; binary ones are dropped, control frames Beast handles.
asio::awaitable<void>
relay_client_messages(Socket& socket, std::shared_ptr<RoomChannel> room, std::string room_id) {
  for (;;) {
    beast::flat_buffer buffer;
    auto [error, read] = co_await socket.async_read(buffer, kUseTuple);
    if (error) {
      co_return;
    }
    if (!socket.got_text()) {
      continue;
    }
    std::string text = beast::buffers_to_string(buffer.data());
    if (logger()->should_log(spdlog::level::debug)) {
      logger()->debug("Received msg in room {}: {}", room_id, base::redact_ice_credentials(text));
    }
    if (!room->publish(std::move(text))) {
      logger()->error("Failed to broadcast message in room {}: channel closed", room_id);
    }
  }
}

// Ends both tasks of a member once the first ends, and wakes the member when both are gone.
struct MemberEnd {
  explicit MemberEnd(const asio::any_io_executor& executor) : both_done(executor) {
    both_done.expires_at(std::chrono::steady_clock::time_point::max());
  }

  int running = 2;
  bool ending = false;
  asio::steady_timer both_done;
};

// Joins before the handshake answer goes out: a peer that has its answer receives everything
// published after it, however soon another member sends.
asio::awaitable<void> handle_room_socket(StatePtr state,
                                         Socket& socket,
                                         const http::request<http::string_body>& request,
                                         std::string room_id) {
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<RoomChannel> room = state->room(room_id);
  auto wake = std::make_shared<WakeChannel>(executor, 1);
  std::weak_ptr<WakeChannel> weak_wake = wake;
  auto wake_up = std::make_shared<std::function<void()>>([weak_wake] {
    if (auto channel = weak_wake.lock()) {
      channel->try_send(boost::system::error_code{});
    }
  });
  std::unique_ptr<RoomSubscription> subscription = room->subscribe(wake_up);
  auto [accept_error] = co_await socket.async_accept(request, kUseTuple);
  if (accept_error) {
    co_return;
  }
  logger()->info("New WebSocket connection for room: {}", room_id);

  auto end = std::make_shared<MemberEnd>(executor);
  auto on_task_end = [end, wake, &socket](const std::exception_ptr&) {
    if (!end->ending) {
      end->ending = true;
      wake->close();
      boost::system::error_code ignored;
      beast::get_lowest_layer(socket).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(socket).socket().close(ignored);
    }
    if (--end->running == 0) {
      end->both_done.cancel();
    }
  };
  asio::co_spawn(executor, forward_room_messages(socket, *subscription, *wake), on_task_end);
  asio::co_spawn(executor, relay_client_messages(socket, room, room_id), on_task_end);
  while (end->running > 0) {
    co_await end->both_done.async_wait(kUseTuple);
  }
  logger()->info("WebSocket connection closed for room: {}", room_id);
}

bool is_preflight(const http::request<http::string_body>& request) {
  return request.method() == http::verb::options && request.count(http::field::origin) > 0 &&
         request.count(http::field::access_control_request_method) > 0;
}

asio::awaitable<void> run_connection(StatePtr state, tcp::socket accepted) {
  beast::tcp_stream stream(std::move(accepted));
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    stream.expires_after(kRequestDeadline);
    auto [read_error, read] = co_await http::async_read(stream, buffer, request, kUseTuple);
    if (read_error) {
      break;  // end of stream, the deadline or a malformed request
    }
    if (websocket::is_upgrade(request) && request.method() == http::verb::get) {
      SignalingRoute route = route_signaling_target(request.target());
      if (route.kind == SignalingRoute::Kind::room) {
        stream.expires_never();
        Socket socket(std::move(stream));
        websocket::stream_base::timeout limits{};
        limits.handshake_timeout = kHandshakeDeadline;
        limits.idle_timeout = websocket::stream_base::none();
        limits.keep_alive_pings = false;
        socket.set_option(limits);
        socket.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
          for (const auto& [name, value] : cross_origin_headers()) {
            response.set(name, value);
          }
        }));
        co_await handle_room_socket(state, socket, request, std::move(route.room_id));
        co_return;
      }
    }
    const SignalingAnswer answer =
        answer_signaling_request(std::string_view(request.method_string()),
                                 std::string_view(request.target()), is_preflight(request));
    http::response<http::string_body> response{static_cast<http::status>(answer.status),
                                               request.version()};
    for (const auto& [name, value] : answer.headers) {
      response.set(name, value);
    }
    response.body() = answer.body;
    response.prepare_payload();
    if (request.method() == http::verb::head) {
      // GET's length, no body: the serializer then writes the header alone.
      response.body().clear();
      response.content_length(answer.body.size());
    }
    response.keep_alive(request.keep_alive());
    auto [write_error, written] = co_await http::async_write(stream, response, kUseTuple);
    if (write_error) {
      break;
    }
    if (!response.keep_alive()) {
      break;
    }
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

bool is_passing_accept_failure(const boost::system::error_code& error) {
  return error == asio::error::connection_aborted || error == asio::error::no_buffer_space ||
         error == asio::error::no_descriptors || error == asio::error::no_memory ||
         error == asio::error::connection_reset || error == asio::error::interrupted;
}

asio::awaitable<void> serve_signaling(std::shared_ptr<tcp::acceptor> acceptor,
                                      StatePtr state,
                                      std::string local_address,
                                      std::uint16_t port) {
  logger()->info("Signaling server running on {}", local_address);
  std::optional<boost::system::error_code> failure;
  asio::steady_timer pause(acceptor->get_executor());
  for (;;) {
    auto [error, socket] = co_await acceptor->async_accept(kUseTuple);
    if (error) {
      if (is_passing_accept_failure(error)) {
        if (error == asio::error::no_descriptors || error == asio::error::no_memory ||
            error == asio::error::no_buffer_space) {
          // Out of descriptors: give the open connections a moment to end.
          pause.expires_after(std::chrono::milliseconds(100));
          co_await pause.async_wait(kUseTuple);
        }
        continue;
      }
      failure = error;
      break;
    }
    auto strand = asio::make_strand(acceptor->get_executor());
    asio::co_spawn(strand, run_connection(state, std::move(socket)), asio::detached);
  }
  if (failure) {
    logger()->error("Signaling server error: {}", error_text(*failure));
  }
  std::lock_guard lock(g_port_mutex);
  if (g_port == port) {
    g_port.reset();
  }
}

}  // namespace

std::optional<std::uint16_t> recorded_signaling_port() {
  std::lock_guard lock(g_port_mutex);
  return g_port;
}

asio::awaitable<std::expected<std::uint16_t, std::string>>
start_signaling_server(std::uint16_t port) {
  {
    std::lock_guard lock(g_port_mutex);
    if (g_port) {
      logger()->info("WebRTC signaling server already running, reusing port {}", *g_port);
      co_return *g_port;
    }
  }
  logger()->info("Starting WebRTC signaling server on port {}", port);
  auto state = std::make_shared<SignalingState>();
  auto executor = co_await asio::this_coro::executor;
  auto acceptor = std::make_shared<tcp::acceptor>(asio::make_strand(executor));
  const std::string address = bind_address(port);
  if (auto error = bind_listener(*acceptor, port)) {
    if (error != asio::error::address_in_use) {
      co_return std::unexpected("Failed to bind signaling server to " + address + ": " +
                                error_text(error));
    }
    logger()->warn("Requested signaling port {} is already in use, falling back to a random port",
                   port);
    if (auto fallback = bind_listener(*acceptor, 0)) {
      co_return std::unexpected("Failed to bind signaling server to " + address +
                                " and fallback port: " + error_text(error) + " / " +
                                error_text(fallback));
    }
  }
  boost::system::error_code local_error;
  const tcp::endpoint local = acceptor->local_endpoint(local_error);
  if (local_error) {
    co_return std::unexpected("Failed to read signaling server local addr: " +
                              error_text(local_error));
  }
  const std::uint16_t bound = local.port();
  {
    std::lock_guard lock(g_port_mutex);
    g_port = bound;
  }
  const std::string local_address = local.address().to_string() + ":" + std::to_string(bound);
  asio::co_spawn(acceptor->get_executor(),
                 serve_signaling(acceptor, std::move(state), local_address, bound), asio::detached);
  co_return bound;
}

}  // namespace velmora::signaling
