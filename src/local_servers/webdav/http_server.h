// An HTTP/1.1 server on Boost.Beast: one coroutine per connection on the calling executor,
// deadlines for a whole request head and a pace for bodies, a cap on connections, serving a
// bound listener until a one-shot stop signal resolves.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "local_servers/webdav/http_types.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::webdav {

namespace detail {
struct StopState;
}  // namespace detail

// The sending end of a one-shot stop channel. Sending, or dropping the sender, stops the
// server holding the receiver. Any thread.
class StopSender {
public:
  StopSender() = default;

  explicit StopSender(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}

  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&& other) noexcept;
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  ~StopSender();

  void send();

private:
  std::shared_ptr<detail::StopState> state_;
};

class StopReceiver {
public:
  StopReceiver() = default;

  explicit StopReceiver(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}

  // Calls `fn` once, at the signal (on the sender's thread) or at once when it came already.
  // A default-made receiver never fires.
  void on_stop(std::function<void()> fn) const;

private:
  std::shared_ptr<detail::StopState> state_;
};

std::pair<StopSender, StopReceiver> make_stop_channel();

// A bound, listening TCP socket; closed with the object unless handed to serve_http.
class TcpListener {
public:
  // The error is the system's text, "Address already in use (os error 98)", for the caller's
  // own message.
  static std::expected<TcpListener, std::string> bind(std::string_view address, std::uint16_t port);

  TcpListener(TcpListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

  TcpListener& operator=(TcpListener&& other) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener();

  // "address:port" of the bound socket; none when it cannot be read.
  std::expected<std::string, std::string> local_address() const;
  std::expected<std::uint16_t, std::string> local_port() const;

  int release() { return std::exchange(fd_, -1); }

private:
  explicit TcpListener(int fd) : fd_(fd) {}

  int fd_ = -1;
};

struct ServeOptions {
  // From the accept, or the end of the last answer, to the end of the whole request head.
  std::chrono::milliseconds head_deadline{std::chrono::seconds(30)};
  // A request body or a response may go this long without progress; one that comes slower
  // than kMinTransferRate on the whole runs out of time as well.
  std::chrono::milliseconds body_deadline{std::chrono::seconds(60)};
  std::chrono::milliseconds write_deadline{std::chrono::seconds(60)};
  // Open connections at most. A connection beyond it takes the place of the oldest one still
  // waiting for its request head; when every one is answering a request it is answered 503.
  std::size_t max_connections = 128;
  // Where file bodies are read; none reads them on the connection's own thread.
  boost::asio::thread_pool* blocking = nullptr;
};

// Bytes per second a body or a response must keep up on the whole.
inline constexpr std::size_t kMinTransferRate = 1024;

// Serves until `stop` fires (a signal or a dropped sender): then accepts nothing more, lets the
// open connections finish the request they are answering and returns. An accept failure that
// is not a passing one ends serving with its text. Runs on the calling coroutine's executor.
// A head that cannot be served is answered (400, 431, 413) and its connection closed; so is a
// body whose framing breaks, whatever the handler answered.
boost::asio::awaitable<std::expected<void, std::string>>
serve_http(TcpListener listener, Handler handler, StopReceiver stop, ServeOptions options = {});

}  // namespace velmora::webdav
