// Each connection runs on its own strand so requests are served in parallel; the acceptor and
// the set of open connections live on one more strand, which the stop path and the connection
// cap post to. Deadlines are points in time set once per head and pushed back only by progress,
// so a peer that sends a byte now and then holds its connection no longer than one that is silent.
#include "local_servers/webdav/http_server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include <arpa/inet.h>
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
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/ascii.h"
#include "base/await.h"
#include "base/http_refusal.h"
#include "base/os_error.h"
#include "local_servers/webdav/detail/request_head.h"

namespace velmora::webdav {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace detail {

struct StopState {
  std::mutex mutex;
  bool fired = false;
  std::function<void()> callback;
};

}  // namespace detail

StopSender& StopSender::operator=(StopSender&& other) noexcept {
  if (this != &other) {
    send();
    state_ = std::move(other.state_);
  }
  return *this;
}

StopSender::~StopSender() {
  send();
}

void StopSender::send() {
  if (!state_) {
    return;
  }
  std::function<void()> callback;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->fired) {
      return;
    }
    state_->fired = true;
    callback = std::move(state_->callback);
  }
  if (callback) {
    callback();
  }
}

void StopReceiver::on_stop(std::function<void()> fn) const {
  if (!state_) {
    return;
  }
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->fired) {
      state_->callback = std::move(fn);
      return;
    }
  }
  fn();
}

std::pair<StopSender, StopReceiver> make_stop_channel() {
  auto state = std::make_shared<detail::StopState>();
  return {StopSender(state), StopReceiver(state)};
}

std::expected<TcpListener, std::string> TcpListener::bind(std::string_view address,
                                                          std::uint16_t port) {
  const std::string text(address);
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
  } else {
    return std::unexpected(base::os_error_text(EINVAL));
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return std::unexpected(base::os_error_text(errno));
  }
  TcpListener listener(fd);
  const int on = 1;
  // As servers usually do, so a restart does not wait out TIME_WAIT of the last run.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    return std::unexpected(base::os_error_text(errno));
  }
  return listener;
}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TcpListener::~TcpListener() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::expected<std::string, std::string> TcpListener::local_address() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return std::unexpected(base::os_error_text(errno));
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
  ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
}

std::expected<std::uint16_t, std::string> TcpListener::local_port() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return std::unexpected(base::os_error_text(errno));
  }
  if (storage.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
}

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint64_t kSendPart = 4 * 1024 * 1024;  // per pool job
constexpr std::size_t kTextPart = 64 * 1024;
// After an answer that left the body unread: how much of it is read away before closing, so
// the peer sees the answer rather than a reset.
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);
// Connections past the cap that may be closing in place of older ones at once; beyond them a
// new connection is turned away, so a burst of connects cannot outrun the closing.
constexpr std::size_t kEvictionSlack = 16;
constexpr std::string_view kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

using Strand = asio::strand<asio::any_io_executor>;
using Clock = std::chrono::steady_clock;

// A deadline that progress pushes back: never more than `window` past the last progress, and
// bytes buy time only at kMinTransferRate, so a trickle runs out of it.
class Pace {
public:
  explicit Pace(std::chrono::milliseconds window)
      : window_(window), until_(Clock::now() + window) {}

  void progress(std::uint64_t bytes) {
    const double window_seconds = std::chrono::duration<double>(window_).count();
    const double bought = std::min(static_cast<double>(bytes) / kMinTransferRate, window_seconds);
    until_ = std::min(
        until_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bought)),
        Clock::now() + window_);
  }

  Clock::time_point until() const { return until_; }

private:
  std::chrono::milliseconds window_;
  Clock::time_point until_;
};

// One connection's stream and what the stop path and the cap need of it; touched on its strand
// but for `idle`, which the control strand reads to pick a connection to close.
struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}

  beast::tcp_stream stream;
  std::atomic<bool> idle{false};  // waiting for the next request head
  bool stopping = false;          // finish the current answer, then close
  bool evicted = false;           // on the control strand: closing to make room
};

using ConnectionPtr = std::shared_ptr<Connection>;

// The acceptor and the open connections; touched only on `strand`.
struct Control {
  Control(Strand s, tcp::acceptor a) : strand(s), acceptor(std::move(a)), drained(s) {
    drained.expires_at(std::chrono::steady_clock::time_point::max());
  }

  Strand strand;
  tcp::acceptor acceptor;
  asio::steady_timer drained;  // cancelled when the last connection ends after the stop
  bool stopping = false;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, ConnectionPtr> open;  // oldest first
  std::size_t evicting = 0;                     // evicted, not yet ended
};

using ControlPtr = std::shared_ptr<Control>;

using Parser = detail::RequestParser;

// The body of the request being answered. A body of known length is read from the socket
// straight into the caller's buffer; a chunked one goes through the parser, which unframes it.
class ParserBody final : public BodySource {
public:
  ParserBody(Connection& connection,
             beast::flat_buffer& buffer,
             Parser& parser,
             bool expects_continue,
             std::chrono::milliseconds deadline)
      : connection_(connection), buffer_(buffer), parser_(parser),
        expects_continue_(expects_continue), deadline_(deadline), pace_(deadline) {
    if (!parser.chunked()) {
      direct_ = true;
      remaining_ = parser.content_length().value_or(0);
    }
  }

  asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::span<char> out) override {
    if (closed_) {
      co_return std::unexpected("the request is over");
    }
    if (failed_) {
      co_return std::unexpected("the request body is malformed");
    }
    if (out.empty() || complete()) {
      co_return 0;
    }
    if (expects_continue_) {
      expects_continue_ = false;
      http::response<http::empty_body> go_on{http::status::continue_, 11};
      connection_.stream.expires_after(deadline_);
      auto [error, written] = co_await http::async_write(connection_.stream, go_on, kUseTuple);
      if (error) {
        co_return std::unexpected(error.message());
      }
    }
    auto task = read_piece(out);
    auto read = co_await std::move(task);
    co_return read;
  }

  bool complete() const { return direct_ ? remaining_ == 0 : parser_.is_done(); }

  // Ends reading for the handler.
  void close() { closed_ = true; }

  bool waiting_for_continue() const { return expects_continue_; }

  // The status a malformed body is answered with, whatever the handler made of it; 0 for none.
  unsigned refusal() const { return refusal_; }

private:
  asio::awaitable<std::expected<std::size_t, std::string>> read_piece(std::span<char> out) {
    if (direct_) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_));
      if (buffer_.size() > 0) {
        const std::size_t copied =
            asio::buffer_copy(asio::buffer(out.data(), want), buffer_.data());
        buffer_.consume(copied);
        remaining_ -= copied;
        co_return copied;
      }
      connection_.stream.expires_at(pace_.until());
      auto [error, read] =
          co_await connection_.stream.async_read_some(asio::buffer(out.data(), want), kUseTuple);
      if (error) {
        co_return std::unexpected(error.message());
      }
      pace_.progress(read);
      remaining_ -= read;
      co_return read;
    }
    while (!parser_.is_done()) {
      parser_.get().body().data = out.data();
      parser_.get().body().size = out.size();
      connection_.stream.expires_at(pace_.until());
      auto [error, read] =
          co_await http::async_read_some(connection_.stream, buffer_, parser_, kUseTuple);
      pace_.progress(read);
      if (error && error != http::error::need_buffer) {
        failed_ = true;
        refusal_ = base::refusal_for_read_error(error).value_or(0);
        co_return std::unexpected(error.message());
      }
      const std::size_t filled = out.size() - parser_.get().body().size;
      if (filled > 0) {
        co_return filled;
      }
    }
    co_return 0;
  }

  Connection& connection_;
  beast::flat_buffer& buffer_;
  Parser& parser_;
  bool expects_continue_;
  std::chrono::milliseconds deadline_;
  Pace pace_;
  bool direct_ = false;
  std::uint64_t remaining_ = 0;
  bool closed_ = false;
  bool failed_ = false;
  unsigned refusal_ = 0;
};

Request make_request(const Parser& parser, const Connection& connection) {
  const auto& head = parser.get();
  Request request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  for (const auto& field : head) {
    request.headers.add(std::string_view(field.name_string()), std::string_view(field.value()));
  }
  beast::error_code error;
  const tcp::endpoint peer = connection.stream.socket().remote_endpoint(error);
  if (!error) {
    asio::ip::address address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    request.peer_address = address.to_string();
  }
  return request;
}

bool has_no_length(unsigned status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

struct Sent {
  std::uint64_t bytes = 0;
  bool would_block = false;
  int error = 0;
};

// Up to `left` bytes of the file at `at` into the socket, at most kSendPart at a time; stops
// early when the socket is full. On the blocking pool: reading the file may wait on the disk.
Sent send_file_part(int in, int out, std::uint64_t at, std::uint64_t left) {
  Sent sent;
  auto offset = static_cast<off_t>(at);
  while (sent.bytes < left && sent.bytes < kSendPart) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(left - sent.bytes, kSendPart - sent.bytes));
    const ssize_t moved = ::sendfile(out, in, &offset, want);
    if (moved > 0) {
      sent.bytes += static_cast<std::uint64_t>(moved);
    } else if (moved == 0) {
      break;
    } else if (errno == EAGAIN) {
      sent.would_block = true;
      break;
    } else if (errno != EINTR) {
      sent.error = errno;
      break;
    }
  }
  return sent;
}

asio::awaitable<beast::error_code> write_response(ConnectionPtr connection,
                                                  Response& response,
                                                  bool keep_alive,
                                                  const ServeOptions& options) {
  http::response<http::empty_body> head;
  head.version(11);
  head.result(response.status);
  for (const auto& [name, value] : response.headers.fields()) {
    if (!base::iequals_ascii(name, "Content-Length") && !base::iequals_ascii(name, "Connection") &&
        !base::iequals_ascii(name, "Transfer-Encoding")) {
      head.insert(name, value);
    }
  }
  const std::uint64_t length = response.body_length();
  if (!has_no_length(response.status)) {
    head.set(http::field::content_length, std::to_string(length));
  }
  head.keep_alive(keep_alive);
  http::response_serializer<http::empty_body> serializer(head);
  connection->stream.expires_after(options.write_deadline);
  auto [head_error, head_written] =
      co_await http::async_write_header(connection->stream, serializer, kUseTuple);
  if (head_error || response.omit_body || has_no_length(response.status)) {
    co_return head_error;
  }
  Pace pace(options.write_deadline);
  if (const auto* text = std::get_if<std::string>(&response.body)) {
    // In parts, so a reader that takes it slower than the pace runs out of time.
    for (std::size_t at = 0; at < text->size();) {
      const std::size_t part = std::min(kTextPart, text->size() - at);
      connection->stream.expires_at(pace.until());
      auto [error, written] = co_await asio::async_write(
          connection->stream, asio::buffer(text->data() + at, part), kUseTuple);
      if (error) {
        co_return error;
      }
      pace.progress(written);
      at += written;
    }
    co_return beast::error_code{};
  }
  const FileRange& range = std::get<FileRange>(response.body);
  auto& socket = connection->stream.socket();
  beast::error_code error;
  socket.non_blocking(true, error);
  if (error) {
    co_return error;
  }
  std::uint64_t done = 0;
  while (done < length) {
    std::function<Sent()> job = [in = range.file->fd(), out = socket.native_handle(),
                                 at = range.offset + done, left = length - done] {
      return send_file_part(in, out, at, left);
    };
    Sent sent;
    if (options.blocking != nullptr) {
      auto task = base::run_blocking<Sent>(*options.blocking, std::move(job));
      sent = co_await std::move(task);
    } else {
      sent = job();
    }
    done += sent.bytes;
    pace.progress(sent.bytes);
    if (sent.error != 0) {
      co_return beast::error_code(sent.error, boost::system::system_category());
    }
    if (sent.bytes == 0 && !sent.would_block) {
      // The file shrank under us: the promised length cannot be kept.
      co_return asio::error::make_error_code(asio::error::eof);
    }
    if (sent.would_block) {
      // The socket is full: wait until the peer reads, within the pace.
      asio::steady_timer deadline(connection->stream.get_executor(), pace.until());
      deadline.async_wait([connection](const beast::error_code& expired) {
        if (!expired) {
          beast::error_code ignored;
          connection->stream.socket().cancel(ignored);
        }
      });
      auto [wait_error] = co_await socket.async_wait(tcp::socket::wait_write, kUseTuple);
      deadline.cancel();
      if (wait_error) {
        co_return wait_error;
      }
    }
  }
  co_return beast::error_code{};
}

// Reads away, for a short while, what the peer still sends after the answer that ends the
// connection, so closing does not reset it before the peer has read the answer.
asio::awaitable<void> drain(Connection& connection, beast::flat_buffer& buffer) {
  beast::error_code ignored;
  connection.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  buffer.clear();
  char sink[16 * 1024];
  std::size_t dropped = 0;
  connection.stream.expires_at(Clock::now() + kLingerTime);
  while (dropped < kLingerBytes) {
    auto [error, read] =
        co_await connection.stream.async_read_some(asio::buffer(sink, sizeof sink), kUseTuple);
    if (error) {
      break;
    }
    dropped += read;
  }
}

// Answers `status` with an empty body and ends the connection.
asio::awaitable<void> refuse(ConnectionPtr connection,
                             beast::flat_buffer& buffer,
                             unsigned status,
                             const ServeOptions& options) {
  Response response = text_response(status);
  auto writing = write_response(connection, response, false, options);
  const beast::error_code error = co_await std::move(writing);
  if (!error) {
    auto draining = drain(*connection, buffer);
    co_await std::move(draining);
  }
}

asio::awaitable<Response> call_handler(const Handler& handler, Request request) {
  try {
    auto task = handler(std::move(request));
    Response response = co_await std::move(task);
    co_return response;
  } catch (const std::exception&) {
    co_return text_response(500);
  }
}

asio::awaitable<void> run_connection(ConnectionPtr connection,
                                     std::shared_ptr<const Handler> handler,
                                     ServeOptions options) {
  beast::flat_buffer buffer;
  for (;;) {
    if (connection->stopping) {
      break;
    }
    Parser parser;
    detail::prepare_parser(parser);
    connection->idle = true;
    // One point in time for the whole head, however its bytes trickle in.
    connection->stream.expires_after(options.head_deadline);
    auto [read_error, read] =
        co_await http::async_read_header(connection->stream, buffer, parser, kUseTuple);
    connection->idle = false;
    const unsigned refusal = read_error ? base::refusal_for_read_error(read_error).value_or(0)
                                        : detail::refusal_for_head(parser);
    if (refusal != 0 && !connection->stopping) {
      auto refusing = refuse(connection, buffer, refusal, options);
      co_await std::move(refusing);
      break;
    }
    if (read_error || refusal != 0) {
      break;  // end of stream, deadline or the stop
    }
    const auto& head = parser.get();
    const bool expects_continue =
        head.version() >= 11 && base::iequals_ascii(head[http::field::expect], "100-continue");
    const bool wants_keep_alive = head.keep_alive();
    Request request = make_request(parser, *connection);
    auto body = std::make_shared<ParserBody>(*connection, buffer, parser, expects_continue,
                                             options.body_deadline);
    request.body = body;
    auto handling = call_handler(*handler, std::move(request));
    Response response = co_await std::move(handling);
    body->close();
    if (body->refusal() != 0) {
      // Its framing broke: whatever the handler made of it, the stream cannot go on.
      response = text_response(body->refusal());
    }
    const bool unread_body = !body->complete();
    const bool keep_alive = wants_keep_alive && !connection->stopping && !unread_body;
    auto writing = write_response(connection, response, keep_alive, options);
    const beast::error_code write_error = co_await std::move(writing);
    if (write_error) {
      break;
    }
    if (unread_body) {
      if (!body->waiting_for_continue()) {
        auto draining = drain(*connection, buffer);
        co_await std::move(draining);
      }
      break;
    }
    if (!keep_alive) {
      break;
    }
  }
  beast::error_code ignored;
  connection->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  connection->stream.socket().close(ignored);
}

// On the control strand: closes the oldest connection still waiting for a request head to make
// room for a new one; false when there is none or enough are closing already.
bool make_room(Control& control) {
  if (control.evicting >= kEvictionSlack) {
    return false;
  }
  for (const auto& [id, connection] : control.open) {
    if (connection->idle && !connection->evicted) {
      connection->evicted = true;
      ++control.evicting;
      asio::post(connection->stream.get_executor(), [connection] {
        // It may have read its head meanwhile: then it ends after that answer.
        connection->stopping = true;
        if (connection->idle) {
          connection->stream.cancel();
        }
      });
      return true;
    }
  }
  return false;
}

// A connection past the cap when every open one is answering: told so and closed at once.
void turn_away(tcp::socket socket) {
  ::send(socket.native_handle(), kBusyAnswer.data(), kBusyAnswer.size(),
         MSG_DONTWAIT | MSG_NOSIGNAL);
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// On the control strand: no more accepts; idle connections end, busy ones after their answer.
void wind_down(Control& control) {
  control.stopping = true;
  beast::error_code ignored;
  control.acceptor.close(ignored);
  for (const auto& [id, connection] : control.open) {
    asio::post(connection->stream.get_executor(), [connection] {
      connection->stopping = true;
      if (connection->idle) {
        connection->stream.cancel();
      }
    });
  }
  if (control.open.empty()) {
    control.drained.cancel();
  }
}

}  // namespace

namespace {

// On the control strand, so accepting never races the stop path.
asio::awaitable<std::expected<void, std::string>>
accept_loop(ControlPtr control,
            std::shared_ptr<const Handler> handler,
            ServeOptions options,
            asio::any_io_executor executor) {
  std::optional<std::string> failure;
  for (;;) {
    const auto connection_strand = asio::make_strand(executor);
    auto [accept_error, socket] =
        co_await control->acceptor.async_accept(connection_strand, kUseTuple);
    if (control->stopping) {
      break;
    }
    if (accept_error) {
      if (accept_error == asio::error::connection_aborted ||
          accept_error == asio::error::no_buffer_space ||
          accept_error == asio::error::no_descriptors || accept_error == asio::error::no_memory) {
        // A passing shortage or the peer's doing: wait a moment rather than spin.
        asio::steady_timer pause(control->strand, std::chrono::milliseconds(50));
        co_await pause.async_wait(kUseTuple);
        continue;
      }
      failure = accept_error.message();
      break;
    }
    if (control->open.size() >= options.max_connections && !make_room(*control)) {
      turn_away(std::move(socket));
      continue;
    }
    auto connection = std::make_shared<Connection>(std::move(socket));
    const std::uint64_t id = control->next_id++;
    control->open.emplace(id, connection);
    asio::co_spawn(connection->stream.get_executor(), run_connection(connection, handler, options),
                   [control, id](const std::exception_ptr&) {
                     asio::post(control->strand, [control, id] {
                       if (const auto found = control->open.find(id);
                           found != control->open.end() && found->second->evicted) {
                         --control->evicting;
                       }
                       control->open.erase(id);
                       if (control->stopping && control->open.empty()) {
                         control->drained.cancel();
                       }
                     });
                   });
  }
  // Connections answering a request finish it; idle ones stop now.
  wind_down(*control);
  while (!control->open.empty()) {
    co_await control->drained.async_wait(kUseTuple);
  }
  if (failure) {
    co_return std::unexpected(*failure);
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace

asio::awaitable<std::expected<void, std::string>>
serve_http(TcpListener listener, Handler handler, StopReceiver stop, ServeOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  const Strand strand = asio::make_strand(executor);
  const auto address = listener.local_address();
  const bool v6 = address && address->starts_with('[');
  beast::error_code error;
  tcp::acceptor acceptor(strand);
  acceptor.assign(v6 ? tcp::v6() : tcp::v4(), listener.release(), error);
  if (error) {
    co_return std::unexpected(error.message());
  }
  auto control = std::make_shared<Control>(strand, std::move(acceptor));
  stop.on_stop([control] { asio::post(control->strand, [control] { wind_down(*control); }); });
  auto served = co_await asio::co_spawn(
      strand,
      accept_loop(control, std::make_shared<const Handler>(std::move(handler)), options, executor),
      asio::use_awaitable);
  stop.on_stop([] {});  // lets go of the control block
  co_return served;
}

}  // namespace velmora::webdav
