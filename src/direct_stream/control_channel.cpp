// The control loop and its readers. Every limit is a timer raced against the operation in a
// parallel group, which reports the operation's own result even when the timer won: bytes that
// arrived just as a limit ran out are never lost.
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "direct_stream/channel_events.h"
#include "direct_stream/channel_loops.h"
#include "direct_stream/control_lines.h"
#include "direct_stream/detail/channel_socket.h"
#include "direct_stream/detail/control_io.h"
#include "direct_stream/log.h"
#include "direct_stream/tv_control.h"

namespace velmora::direct_stream {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

constexpr auto kConnectLimit = 5s;
constexpr auto kRetryPause = 500ms;
constexpr auto kReadLimit = 500ms;
constexpr auto kLineWait = 50ms;
constexpr auto kAudioReadyAfter = 1500ms;
constexpr auto kPingEvery = 2000ms;
// The PINGs every 2 s go unacknowledged once the television is gone: the connection breaks
// after this long, where the system would retransmit for a quarter of an hour.
constexpr auto kUnacknowledgedLimit = 30s;
constexpr auto kBindSilence = 2s;
constexpr std::uint32_t kFrameLimit = 65536;
constexpr std::string_view kUdpBind = "UDP_BIND";
constexpr std::string_view kAudioReady = "AUDIO_READY|codec=aac|sampleRate=48000|channels=2";

template <class Unit>
std::uint64_t wall_clock() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<Unit>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

struct Transfer {
  error_code error;
  std::size_t bytes = 0;
  bool timed_out = false;
};

template <class Socket, class Buffer>
asio::awaitable<Transfer> read_some_within(Socket& socket, Buffer buffer) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kReadLimit);
  auto group = asio::experimental::make_parallel_group(
      socket.async_read_some(buffer, asio::deferred), timer.async_wait(asio::deferred));
  auto op = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto [order, error, bytes, timer_error] = co_await std::move(op);
  (void)timer_error;
  co_return Transfer{error, bytes, order[0] == 1};
}

asio::awaitable<Transfer>
receive_within(udp::socket& socket, std::vector<char>& buffer, udp::endpoint& from) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kReadLimit);
  auto group = asio::experimental::make_parallel_group(
      socket.async_receive_from(asio::buffer(buffer), from, asio::deferred),
      timer.async_wait(asio::deferred));
  auto op = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto [order, error, bytes, timer_error] = co_await std::move(op);
  (void)timer_error;
  co_return Transfer{error, bytes, order[0] == 1};
}

// The next queued line within kLineWait. The queue stays open while the loop holds a sender,
// but a closed one still waits out the limit rather than spinning. A timed receive, never a
// receive raced against a timer: cancelling that receive loses the next line sent.
asio::awaitable<std::optional<std::string>> next_line(ControlLineReceiver& lines) {
  const auto deadline = std::chrono::steady_clock::now() + kLineWait;
  auto got = co_await lines.receive_for(kLineWait);
  if (got.item) {
    co_return std::move(got.item);
  }
  if (got.closed) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto rest = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(rest);
  }
  co_return std::nullopt;
}

asio::awaitable<void>
send_datagram(udp::socket& socket, const udp::endpoint& to, std::string_view text) {
  auto op = socket.async_send_to(asio::buffer(text.data(), text.size()), to,
                                 asio::as_tuple(asio::use_awaitable));
  co_await std::move(op);  // a failure is ignored
}

using Signal = std::shared_ptr<asio::cancellation_signal>;

// A reader on the loop's own strand; its signal stops it.
Signal
spawn_reader(const asio::any_io_executor& executor, asio::awaitable<void> body, std::string name) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::co_spawn(executor, std::move(body),
                 asio::bind_cancellation_slot(signal->slot(), [signal, name = std::move(name)](
                                                                  std::exception_ptr failure) {
                   if (!failure) {
                     return;
                   }
                   try {
                     std::rethrow_exception(failure);
                   } catch (const boost::system::system_error& error) {
                     if (error.code() != asio::error::operation_aborted) {
                       stream_log()->warn("pontiro-tcp | {} task ended: {}", name, error.what());
                     }
                   } catch (const std::exception& error) {
                     stream_log()->warn("pontiro-tcp | {} task ended: {}", name, error.what());
                   }
                 }));
  return signal;
}

// What the connected loop holds; released however the loop ends (also when it is aborted).
struct Connection {
  std::shared_ptr<tcp::socket> stream;
  std::shared_ptr<udp::socket> datagrams;
  std::vector<Signal> readers;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ~Connection() {
    for (const Signal& reader : readers) {
      reader->emit(asio::cancellation_type::terminal);
    }
    error_code ignored;
    if (stream != nullptr) {
      stream->close(ignored);
    }
    if (datagrams != nullptr) {
      datagrams->close(ignored);
    }
  }
};

std::string session_id_of(const DirectSessionStatsPtr& stats) {
  return stats != nullptr ? stats->session_id : std::string("unknown");
}

}  // namespace

asio::awaitable<error_code> write_control_frame(tcp::socket& socket, std::string_view text) {
  const auto length = static_cast<std::uint32_t>(text.size());
  const std::array<std::uint8_t, 4> header{
      static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  const std::array<asio::const_buffer, 2> frame{asio::buffer(header),
                                                asio::buffer(text.data(), text.size())};
  auto op = asio::async_write(socket, frame, asio::as_tuple(asio::use_awaitable));
  auto [error, written] = co_await std::move(op);
  if (!error && written != header.size() + text.size()) {
    error = asio::error::eof;
  }
  co_return error;
}

asio::awaitable<void> read_control_stream(std::shared_ptr<tcp::socket> socket,
                                          ControlReaderInputs inputs) {
  std::array<std::uint8_t, kControlHeaderBytes> header{};
  std::size_t have = 0;
  while (detail::running_or_throw(inputs.running)) {
    auto part = asio::buffer(header.data() + have, header.size() - have);
    const Transfer got = co_await read_some_within(*socket, part);
    have += got.bytes;
    if (got.error && !(got.timed_out && got.error == asio::error::operation_aborted)) {
      co_return;  // failed, closed, or stopped
    }
    if (have < header.size()) {
      continue;  // what arrived so far is kept for the next pass
    }
    have = 0;
    const std::optional<std::uint32_t> length = control_frame_length(header);
    if (!length) {
      continue;  // the next 4 bytes are taken as the next header
    }
    std::string text(*length, '\0');
    auto op = asio::async_read(*socket, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    auto [error, bytes] = co_await std::move(op);
    (void)bytes;
    if (error) {
      co_return;
    }
    handle_received_line(text, inputs.rate, *inputs.stats, *inputs.lines_out);
  }
}

asio::awaitable<void> read_control_datagrams(std::shared_ptr<udp::socket> socket,
                                             udp::endpoint target,
                                             ControlReaderInputs inputs) {
  std::vector<char> buffer(kFrameLimit);
  auto last_received = std::chrono::steady_clock::now() - 10s;
  while (detail::running_or_throw(inputs.running)) {
    if (std::chrono::steady_clock::now() - last_received >= kBindSilence) {
      co_await send_datagram(*socket, target, kUdpBind);
    }
    udp::endpoint from;
    const Transfer got = co_await receive_within(*socket, buffer, from);
    if (got.error) {
      if (got.timed_out && got.error == asio::error::operation_aborted) {
        continue;
      }
      co_return;
    }
    if (from.address() != target.address()) {
      continue;
    }
    last_received = std::chrono::steady_clock::now();
    handle_received_line(std::string_view(buffer.data(), got.bytes), inputs.rate, *inputs.stats,
                         *inputs.lines_out);
  }
}

asio::awaitable<void> run_control_channel_loop(ControlLoopInputs inputs) {
  stream_log()->info("pontiro-tcp | Connecting to Control port: {}:{}", inputs.host, inputs.port);
  std::uint32_t attempts = 0;
  std::uint32_t timeouts = 0;
  bool warned = false;
  auto executor = co_await asio::this_coro::executor;
  Connection connection;
  for (;;) {
    if (!detail::running_or_throw(inputs.running)) {
      co_return;
    }
    detail::ConnectOutcome outcome =
        co_await detail::connect_within(inputs.host, inputs.port, kConnectLimit);
    if (outcome.socket) {
      connection.stream = std::make_shared<tcp::socket>(std::move(*outcome.socket));
      break;
    }
    if (outcome.timed_out) {
      ++timeouts;
      stream_log()->error("pontiro-tcp | Connect to Control port {} timed out (attempt {}, "
                          "consecutive timeouts {})",
                          inputs.port, attempts, timeouts);
      ++attempts;
      if (timeouts > 2 && !warned) {
        warned = true;
        emit_network_warning(inputs.context, session_id_of(inputs.stats), "control", inputs.host,
                             inputs.port, timeouts);
      }
    } else {
      timeouts = 0;
      stream_log()->error("pontiro-tcp | Failed to connect to Control port {}: {} (attempt {})",
                          inputs.port, outcome.error, attempts);
      ++attempts;
    }
    co_await detail::sleep_for(kRetryPause);
  }

  tcp::socket& stream = *connection.stream;
  detail::set_no_delay(stream);
  detail::set_unacknowledged_limit(stream, kUnacknowledgedLimit);
  error_code ignored;
  connection.datagrams = std::make_shared<udp::socket>(executor);
  error_code bind_error;
  connection.datagrams->open(udp::v4(), bind_error);
  if (!bind_error) {
    connection.datagrams->bind(udp::endpoint(asio::ip::address_v4::any(), 0), bind_error);
  }
  if (bind_error) {
    stream_log()->error("pontiro-tcp | Failed to bind UDP control socket: {}",
                        bind_error.message());
    co_return;
  }
  const udp::endpoint target(stream.remote_endpoint(ignored).address(), inputs.port);
  co_await send_datagram(*connection.datagrams, target, kUdpBind);

  inputs.lines_out->send_dropping_oldest(compose_greeting(inputs.params, inputs.audio_enabled));
  const auto reader_inputs = [&inputs] {
    return ControlReaderInputs{.lines_out = inputs.lines_out,
                               .running = inputs.running,
                               .rate = inputs.rate,
                               .stats = inputs.stats};
  };
  connection.readers.push_back(spawn_reader(
      executor, read_control_stream(connection.stream, reader_inputs()), "control stream reader"));
  connection.readers.push_back(
      spawn_reader(executor, read_control_datagrams(connection.datagrams, target, reader_inputs()),
                   "control datagram reader"));

  const auto connected_at = std::chrono::steady_clock::now();
  auto last_ping = connected_at;
  bool audio_ready_done = !inputs.audio_enabled;
  while (detail::running_or_throw(inputs.running)) {
    if (!audio_ready_done && std::chrono::steady_clock::now() - connected_at > kAudioReadyAfter) {
      if (co_await write_control_frame(stream, kAudioReady)) {
        co_return;
      }
      audio_ready_done = true;
    }
    if (std::chrono::steady_clock::now() - last_ping > kPingEvery) {
      const std::string ping = "PING|t=" + std::to_string(wall_clock<std::chrono::milliseconds>());
      if (co_await write_control_frame(stream, ping)) {
        co_return;
      }
      last_ping = std::chrono::steady_clock::now();
    }
    std::optional<std::string> line = co_await next_line(inputs.lines);
    if (!line) {
      continue;
    }
    if (routes_by_udp(*line)) {
      co_await send_datagram(*connection.datagrams, target, *line);
    } else if (co_await write_control_frame(stream, *line)) {
      co_return;
    }
  }
}

}  // namespace velmora::direct_stream
