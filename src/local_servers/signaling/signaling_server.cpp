// On Boost.Beast: each connection is a coroutine on a strand of its own; after the upgrade a
// room member is two coroutines on that strand, one writing what the room publishes and one
// reading what the peer sends. Rooms meet only in their broadcast rings, so a slow member falls
// behind and is closed instead of holding the room back. What one peer can take is bounded:
// connections, rooms, members, the bytes a room buffers, the size of a message and the time a
// request head, a message or a write may take.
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

#include "base/connection_slots.h"
#include "base/http_request_io.h"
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

// A request's head and body, within 10 s from the first byte awaited.
constexpr base::RequestLimits kRequestLimits{16 * 1024, 64 * 1024, std::chrono::seconds(10)};
constexpr std::size_t kReadChunk = 64 * 1024;
// The upgrade answer and the closing handshake, which a peer that stopped reading never ends.
constexpr auto kHandshakeDeadline = std::chrono::seconds(5);
// A message, once its first part arrived, and one message written to a member.
constexpr auto kMessageDeadline = std::chrono::seconds(30);
constexpr auto kWriteDeadline = std::chrono::seconds(30);

constexpr std::string_view kReasonTooBig = "message larger than 262144 bytes";
constexpr std::string_view kReasonLagged = "fell behind the room's buffer";
constexpr std::string_view kReasonRoomFull = "room is full";
constexpr std::string_view kReasonTooManyRooms = "too many rooms";

logging::LoggerPtr& logger() {
  static logging::LoggerPtr log = logging::get("velmoracast_desktop::webrtc");
  return log;
}

std::mutex g_port_mutex;
std::optional<std::uint16_t> g_port;

using Wake = RoomChannel::Wake;

// A place in a room, or why there is none.
struct Joined {
  std::shared_ptr<RoomChannel> room;
  std::unique_ptr<RoomSubscription> subscription;
  std::string_view refusal;  // empty when joined
};

// The rooms of one server; the lock covers a join or a leave, never a message. A room goes
// with its last member: it holds nothing then, and a later member starts after everything.
struct SignalingState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<RoomChannel>> rooms;
  base::ConnectionSlots slots{kMaxSignalingConnections, kMaxSignalingConnectionsPerPeer};

  Joined join(const std::string& id, Wake wake) {
    std::lock_guard lock(mutex);
    auto found = rooms.find(id);
    if (found == rooms.end()) {
      if (rooms.size() >= kMaxSignalingRooms) {
        return {nullptr, nullptr, kReasonTooManyRooms};
      }
      found = rooms.emplace(id, std::make_shared<RoomChannel>()).first;
    } else if (found->second->subscribers() >= kMaxRoomMembers) {
      return {nullptr, nullptr, kReasonRoomFull};
    }
    auto subscription = found->second->subscribe(std::move(wake));
    return {found->second, std::move(subscription), {}};
  }

  void leave(const std::string& id, Joined& joined) {
    std::lock_guard lock(mutex);
    joined.subscription.reset();
    auto found = rooms.find(id);
    if (found != rooms.end() && found->second == joined.room && joined.room->subscribers() == 0) {
      rooms.erase(found);
    }
    joined.room.reset();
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

// What a member's two tasks share; touched only on the member's strand. The deadlines' handlers
// may run after the member ended: they then find no socket.
struct Member : std::enable_shared_from_this<Member> {
  Member(const asio::any_io_executor& executor, Socket& stream)
      : socket(&stream), wake(executor, 1), both_done(executor), write_timer(executor),
        message_timer(executor) {
    both_done.expires_at(std::chrono::steady_clock::time_point::max());
  }

  // Ends both tasks: their pending operations fail.
  void drop_connection() {
    if (socket != nullptr) {
      boost::system::error_code ignored;
      auto& lowest = beast::get_lowest_layer(*socket).socket();
      lowest.shutdown(tcp::socket::shutdown_both, ignored);
      lowest.close(ignored);
    }
  }

  void arm(asio::steady_timer& timer, std::chrono::steady_clock::duration after) {
    timer.expires_after(after);
    timer.async_wait([member = shared_from_this()](const boost::system::error_code& error) {
      if (!error) {
        member->drop_connection();
      }
    });
  }

  // A close the writing task sends before the member ends (the reading task may not write).
  void request_close(websocket::close_code code, std::string_view reason) {
    if (!close_with) {
      close_with = websocket::close_reason(code, reason);
    }
    wake.try_send(boost::system::error_code{});
  }

  Socket* socket;
  WakeChannel wake;
  std::optional<websocket::close_reason> close_with;
  int running = 2;
  asio::steady_timer both_done;  // cancelled when both tasks ended
  asio::steady_timer write_timer;
  asio::steady_timer message_timer;
};

using MemberPtr = std::shared_ptr<Member>;

// Writes what the room publishes until a send fails, the member falls behind the ring or the
// reading task asks for a close.
asio::awaitable<void>
forward_room_messages(Socket& socket, RoomSubscription& subscription, MemberPtr member) {
  RoomMessage message;
  for (;;) {
    if (member->close_with) {
      co_await socket.async_close(*member->close_with, kUseTuple);
      co_return;
    }
    switch (subscription.take(message)) {
    case RoomSubscription::Next::message: {
      socket.text(true);
      member->arm(member->write_timer, kWriteDeadline);
      auto [error, written] = co_await socket.async_write(asio::buffer(*message), kUseTuple);
      member->write_timer.cancel();
      message.reset();
      if (error) {
        co_return;
      }
      break;
    }
    case RoomSubscription::Next::lagged:
      member->request_close(websocket::close_code::policy_error, kReasonLagged);
      break;
    case RoomSubscription::Next::empty: {
      auto [error] = co_await member->wake.async_receive(kUseTuple);
      if (error) {
        co_return;
      }
      break;
    }
    }
  }
}

// Publishes the peer's text messages; binary ones are dropped, control frames Beast handles. A
// message over the size limit is not read further: the member is closed with the reason.
asio::awaitable<void> relay_client_messages(Socket& socket,
                                            std::shared_ptr<RoomChannel> room,
                                            std::string room_id,
                                            MemberPtr member) {
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    bool first_part = true;
    do {
      auto [error, read] = co_await socket.async_read_some(buffer, kReadChunk, kUseTuple);
      if (error) {
        co_return;
      }
      if (first_part && !socket.is_message_done()) {
        // Waiting for a message is free; sending one has a deadline.
        member->arm(member->message_timer, kMessageDeadline);
      }
      first_part = false;
      if (buffer.size() > kMaxSignalingMessageBytes) {
        member->message_timer.cancel();
        member->request_close(websocket::close_code::too_big, kReasonTooBig);
        co_return;
      }
    } while (!socket.is_message_done());
    member->message_timer.cancel();
    if (!socket.got_text()) {
      continue;
    }
    std::string text = beast::buffers_to_string(buffer.data());
    if (logger()->should_log(spdlog::level::debug)) {
      logger()->debug("Received msg in room {}: {}", room_id, message_log_text(text));
    }
    if (!room->publish(std::move(text))) {
      logger()->error("Failed to broadcast message in room {}: channel closed", room_id);
    }
  }
}

// A refused member hears why in a close frame: browsers show no upgrade answer's status.
asio::awaitable<void> refuse_member(Socket& socket,
                                    const http::request<http::string_body>& request,
                                    std::string_view reason) {
  auto [accept_error] = co_await socket.async_accept(request, kUseTuple);
  if (accept_error) {
    co_return;
  }
  logger()->warn("Refused WebSocket connection: {}", reason);
  co_await socket.async_close(
      websocket::close_reason(websocket::close_code::try_again_later, reason), kUseTuple);
}

// Joins before the handshake answer goes out: a peer that has its answer receives everything
// published after it, however soon another member sends.
asio::awaitable<void> handle_room_socket(StatePtr state,
                                         Socket& socket,
                                         const http::request<http::string_body>& request,
                                         std::string room_id) {
  auto executor = co_await asio::this_coro::executor;
  auto member = std::make_shared<Member>(executor, socket);
  std::weak_ptr<Member> weak_member = member;
  auto wake_up = std::make_shared<std::function<void()>>([weak_member] {
    if (auto alive = weak_member.lock()) {
      alive->wake.try_send(boost::system::error_code{});
    }
  });
  Joined joined = state->join(room_id, wake_up);
  if (!joined.refusal.empty()) {
    co_await refuse_member(socket, request, joined.refusal);
    co_return;
  }
  auto [accept_error] = co_await socket.async_accept(request, kUseTuple);
  if (accept_error) {
    state->leave(room_id, joined);
    co_return;
  }
  logger()->info("New WebSocket connection for room: {}", room_id);

  // The first task to end ends the other; the reader leaves a close it asked for to the writer.
  auto on_task_end = [member](bool writer) {
    return [member, writer](const std::exception_ptr&) {
      if (--member->running == 0) {
        member->both_done.cancel();
      } else if (writer || !member->close_with) {
        member->wake.close();
        member->drop_connection();
      }
    };
  };
  asio::co_spawn(executor, forward_room_messages(socket, *joined.subscription, member),
                 on_task_end(true));
  asio::co_spawn(executor, relay_client_messages(socket, joined.room, room_id, member),
                 on_task_end(false));
  while (member->running > 0) {
    co_await member->both_done.async_wait(kUseTuple);
  }
  member->drop_connection();
  member->socket = nullptr;
  member->write_timer.cancel();
  member->message_timer.cancel();
  state->leave(room_id, joined);
  logger()->info("WebSocket connection closed for room: {}", room_id);
}

bool is_preflight(const http::request<http::string_body>& request) {
  return request.method() == http::verb::options && request.count(http::field::origin) > 0 &&
         request.count(http::field::access_control_request_method) > 0;
}

http::response<http::string_body> refusal(unsigned status, unsigned version) {
  auto response = base::plain_refusal(status, version);
  for (const auto& [name, value] : cross_origin_headers()) {
    response.set(name, value);
  }
  return response;
}

asio::awaitable<void> run_connection(StatePtr state,
                                     tcp::socket accepted,
                                     [[maybe_unused]] base::ConnectionSlots::Slot slot) {
  beast::tcp_stream stream(std::move(accepted));
  beast::flat_buffer buffer;
  for (;;) {
    auto read = co_await base::read_checked_request(stream, buffer, kRequestLimits, refusal);
    if (!read) {
      break;
    }
    http::request<http::string_body> request = std::move(*read);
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
        // Our own limit reads a message part by part, so the member learns why it was closed.
        socket.read_message_max(0);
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

// Empties the recorded port when the serve task ends, also when the runtime ending destroys it
// mid-wait: a later start must not answer a port nothing listens on.
class RecordedPortRelease {
public:
  explicit RecordedPortRelease(std::uint16_t port) : port_(port) {}

  RecordedPortRelease(const RecordedPortRelease&) = delete;
  RecordedPortRelease& operator=(const RecordedPortRelease&) = delete;

  ~RecordedPortRelease() {
    std::lock_guard lock(g_port_mutex);
    if (g_port == port_) {
      g_port.reset();
    }
  }

private:
  std::uint16_t port_;
};

asio::awaitable<void> serve_signaling(std::shared_ptr<tcp::acceptor> acceptor,
                                      StatePtr state,
                                      std::string local_address,
                                      std::uint16_t port) {
  const RecordedPortRelease release(port);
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
    boost::system::error_code peer_error;
    const auto peer = socket.remote_endpoint(peer_error).address().to_string();
    auto slot = state->slots.try_take(peer);
    if (!slot) {
      // Full, or that peer holds its share: the newest connection goes, the others stay.
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto strand = asio::make_strand(acceptor->get_executor());
    asio::co_spawn(strand, run_connection(state, std::move(socket), std::move(*slot)),
                   asio::detached);
  }
  if (failure) {
    logger()->error("Signaling server error: {}", error_text(*failure));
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
