// The control connection's tasks: the greeting, the reading loop that answers each frame, the
// writer of queued messages, and the end that drains, closes and resets the session.
#include "receiver/control_channel.h"

#include <array>
#include <deque>
#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "receiver/control/control_log.h"

namespace velmora::receiver {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Held for exactly one frame, so the reply writer and the queue writer never interleave bytes.
// Used on the connection's strand only, so a flag and a list of parked waiters do.
class WriteLock {
public:
  explicit WriteLock(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  asio::awaitable<void> lock() {
    while (held_) {
      auto timer =
          std::make_shared<asio::steady_timer>(executor_, asio::steady_timer::time_point::max());
      waiters_.push_back(timer);
      auto waiting = timer->async_wait(kAwait);
      co_await std::move(waiting);
    }
    held_ = true;
  }

  void unlock() {
    held_ = false;
    if (!waiters_.empty()) {
      waiters_.front()->cancel();
      waiters_.pop_front();
    }
  }

private:
  asio::any_io_executor executor_;
  bool held_ = false;
  std::deque<std::shared_ptr<asio::steady_timer>> waiters_;
};

// What the reading loop and the writer share; the writer keeps it alive until it ends. Used
// on the connection's strand only.
struct ControlConnection {
  ControlConnection(tcp::socket connection,
                    ControlReceiver queue,
                    const asio::any_io_executor& executor)
      : socket(std::move(connection)), outgoing(std::move(queue)), write_lock(executor),
        writer_end(executor, asio::steady_timer::time_point::max()) {}

  tcp::socket socket;
  ControlReceiver outgoing;
  WriteLock write_lock;
  // Cancelled when the writer ends, so the end of the connection can wait for it.
  asio::steady_timer writer_end;
  bool writer_started = false;
  bool writer_ended = false;
};

using ConnectionPtr = std::shared_ptr<ControlConnection>;

asio::awaitable<error_code> write_control_frame(tcp::socket& socket, std::string_view text) {
  const auto header = control_frame_header(static_cast<std::uint32_t>(text.size()));
  const std::array<asio::const_buffer, 2> frame{asio::buffer(header),
                                                asio::buffer(text.data(), text.size())};
  auto op = asio::async_write(socket, frame, kAwait);
  auto [error, written] = co_await std::move(op);
  if (!error && written != header.size() + text.size()) {
    error = asio::error::eof;
  }
  co_return error;
}

// Writes every queued text until the queue closes (or the end asks it to stop once empty); a
// write error ends it silently. Later sends then fail.
asio::awaitable<void> run_control_writer(ConnectionPtr connection) {
  for (;;) {
    auto next = connection->outgoing.receive();
    auto text = co_await std::move(next);
    if (!text) {
      co_return;
    }
    auto locking = connection->write_lock.lock();
    co_await std::move(locking);
    auto writing = write_control_frame(connection->socket, *text);
    const error_code error = co_await std::move(writing);
    connection->write_lock.unlock();
    if (error) {
      co_return;
    }
  }
}

void start_writer(const ConnectionPtr& connection, const asio::any_io_executor& executor) {
  connection->writer_started = true;
  asio::co_spawn(executor, run_control_writer(connection), [connection](std::exception_ptr) {
    connection->outgoing.close();
    connection->writer_ended = true;
    connection->writer_end.cancel();
  });
}

struct ConnectionEnd {
  std::string error;
  bool fatal = false;  // the session lock is poisoned
};

asio::awaitable<ConnectionEnd> run_control_connection(const ConnectionPtr& connection,
                                                      app::PoisonMutex<ReceiverSession>& session,
                                                      ReceiverMediaSink* sink,
                                                      std::uint16_t udp_control_port) {
  auto& socket = connection->socket;
  const std::string greeting = control_greeting(udp_control_port);
  auto greeting_write = write_control_frame(socket, greeting);
  if (const error_code error = co_await std::move(greeting_write)) {
    co_return ConnectionEnd{error.message()};
  }
  auto executor = co_await asio::this_coro::executor;
  start_writer(connection, executor);
  std::string body;
  for (;;) {
    std::array<std::uint8_t, kControlHeaderBytes> header{};
    auto header_read = asio::async_read(socket, asio::buffer(header), kAwait);
    if (auto [error, n] = co_await std::move(header_read); error) {
      co_return ConnectionEnd{error.message()};
    }
    const auto length = control_frame_length(header);
    if (!length) {
      co_return ConnectionEnd{length.error()};
    }
    body.assign(*length, '\0');
    auto body_read = asio::async_read(socket, asio::buffer(body), kAwait);
    if (auto [error, n] = co_await std::move(body_read); error) {
      co_return ConnectionEnd{error.message()};
    }
    if (auto fault = describe_utf8_fault(body); !fault.empty()) {
      co_return ConnectionEnd{std::move(fault)};
    }
    auto replies = handle_control_message(body, session, sink);
    if (!replies) {
      co_return ConnectionEnd{replies.error(), true};
    }
    for (const auto& reply : *replies) {
      auto locking = connection->write_lock.lock();
      co_await std::move(locking);
      auto writing = write_control_frame(socket, reply);
      const error_code error = co_await std::move(writing);
      connection->write_lock.unlock();
      if (error) {
        co_return ConnectionEnd{error.message()};
      }
    }
  }
}

// Lets the writer put out what is queued (the stop notice comes this way), for at most the
// drain limit, then closes the connection.
asio::awaitable<void> finish_connection(const ConnectionPtr& connection) {
  connection->outgoing.stop_waiting();
  if (connection->writer_started && !connection->writer_ended) {
    connection->writer_end.expires_after(kControlDrainLimit);
    auto draining = connection->writer_end.async_wait(kAwait);
    co_await std::move(draining);
    if (!connection->writer_ended) {
      error_code ignored;
      connection->socket.close(ignored);  // a write still pending fails now
      connection->writer_end.expires_at(asio::steady_timer::time_point::max());
      auto ending = connection->writer_end.async_wait(kAwait);
      co_await std::move(ending);
    }
  }
  error_code ignored;
  connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
  connection->socket.close(ignored);
}

}  // namespace

// Runs on the task's own strand, reader and writer alike. No co_spawn onto another strand with
// this frame's cancellation bound to it: Asio would hand that strand a raw pointer into this
// frame's cancellation state, and a cancel arriving as the connection ends would reach it freed.
asio::awaitable<void> serve_control_client(tcp::socket socket,
                                           std::string peer,
                                           ControlReceiver outgoing,
                                           SharedReceiverSession session,
                                           std::shared_ptr<ReceiverMediaSink> sink,
                                           std::uint16_t udp_control_port) {
  auto executor = co_await asio::this_coro::executor;
  auto connection =
      std::make_shared<ControlConnection>(std::move(socket), std::move(outgoing), executor);
  ConnectionEnd end;
  try {
    auto running = run_control_connection(connection, *session, sink.get(), udp_control_port);
    end = co_await std::move(running);
  } catch (const boost::system::system_error& error) {
    // A cancel that came while no wait was pending (a reply's write just done) is thrown at the
    // next wait; the connection must still drain and close, or the writer keeps the socket open.
    if (error.code() != asio::error::operation_aborted) {
      throw;
    }
    end = ConnectionEnd{error.code().message()};
  }

  // A cancel ended the loop at a wait; the end's own waits must not be cut short by it, nor by
  // a later one (a stop after a replacement), which would skip the closing and the reset.
  auto state = co_await asio::this_coro::cancellation_state;
  const bool cancelled = state.cancelled() != asio::cancellation_type::none;
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  auto finishing = finish_connection(connection);
  co_await std::move(finishing);
  if (end.fatal) {
    throw std::runtime_error("control connection " + peer + ": " + end.error);
  }
  if (cancelled) {
    co_return;  // replaced by a newer connection or hung up: the canceller owns the session
  }

  tcp_server_log()->warn("Control client error (" + peer + "): " + end.error);
  {
    auto guard = session->lock();
    if (!guard) {
      throw std::runtime_error("control connection " + peer + ": " + guard.error());
    }
    auto& record = **guard;
    if (record.control_tx && connection->outgoing.is_fed_by(*record.control_tx)) {
      reset_receiver_session(record, sink.get());
    }
  }
  tcp_server_log()->info("Control client disconnected: " + peer);
}

}  // namespace velmora::receiver
