// Everything runs on the one thread of the fake television's io_context, so the sockets are
// shared between its coroutines without locks.
#include "fake_tv_control.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace velmora::fake_tv {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using velmora::json::Value;

struct ScriptedLine {
  std::chrono::milliseconds at{0};
  bool udp = false;
  std::string bytes;  // the text, or the raw bytes of "hex"
  bool raw = false;
  std::string from;
};

struct ControlState {
  std::uint16_t port = 0;
  bool read = true;
  std::optional<std::chrono::milliseconds> close_after;
  std::optional<std::chrono::milliseconds> udp_every;
  std::vector<ScriptedLine> lines;
  RecordEvent record;
  std::unique_ptr<udp::socket> datagrams;
  std::optional<udp::endpoint> sender;  // where the computer's datagrams come from
  bool accepted_once = false;
};

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string framed(const std::string& text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + text;
}

asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point when) {
  asio::steady_timer timer(co_await asio::this_coro::executor, when);
  auto op = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_await std::move(op);
}

asio::awaitable<void> read_frames(std::shared_ptr<tcp::socket> socket, ControlState& state) {
  for (;;) {
    unsigned char header[4];
    auto op = asio::async_read(*socket, asio::buffer(header), asio::as_tuple(asio::use_awaitable));
    auto [error, n] = co_await std::move(op);
    (void)n;
    if (error) {
      state.record({{"kind", "control_closed"}, {"port", state.port}, {"error", error.message()}});
      co_return;
    }
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) |
                                 (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    std::string text(length, '\0');
    auto body = asio::async_read(*socket, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    auto [body_error, m] = co_await std::move(body);
    (void)m;
    if (body_error) {
      state.record(
          {{"kind", "control_closed"}, {"port", state.port}, {"error", body_error.message()}});
      co_return;
    }
    state.record({{"kind", "control_frame"}, {"port", state.port}, {"data", text}});
  }
}

asio::awaitable<void> send_udp_line(const ScriptedLine& line, ControlState& state) {
  while (!state.sender) {
    co_await sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
  }
  if (line.from.empty()) {
    auto op = state.datagrams->async_send_to(asio::buffer(line.bytes), *state.sender,
                                             asio::as_tuple(asio::use_awaitable));
    co_await std::move(op);
  } else {
    udp::socket other(co_await asio::this_coro::executor,
                      udp::endpoint(asio::ip::make_address(line.from), 0));
    auto op = other.async_send_to(asio::buffer(line.bytes), *state.sender,
                                  asio::as_tuple(asio::use_awaitable));
    co_await std::move(op);
  }
  state.record({{"kind", "control_sent"},
                {"port", state.port},
                {"via", "udp"},
                {"from", line.from},
                {"data", line.bytes}});
}

asio::awaitable<void> play_lines(std::shared_ptr<tcp::socket> socket, ControlState& state) {
  const auto began = std::chrono::steady_clock::now();
  for (const ScriptedLine& line : state.lines) {
    co_await sleep_until(began + line.at);
    if (line.udp) {
      co_await send_udp_line(line, state);
      continue;
    }
    const std::string bytes = line.raw ? line.bytes : framed(line.bytes);
    auto op = asio::async_write(*socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    auto [error, n] = co_await std::move(op);
    (void)n;
    if (error) {
      co_return;
    }
    state.record({{"kind", "control_sent"},
                  {"port", state.port},
                  {"via", "tcp"},
                  {"raw", line.raw},
                  {"data", line.bytes}});
  }
}

asio::awaitable<void> close_later(std::shared_ptr<tcp::socket> socket, ControlState& state) {
  co_await sleep_until(std::chrono::steady_clock::now() + *state.close_after);
  boost::system::error_code ignored;
  socket->shutdown(tcp::socket::shutdown_both, ignored);
  socket->close(ignored);
  state.record({{"kind", "control_closed"}, {"port", state.port}, {"error", "closed by script"}});
}

asio::awaitable<void> listen(tcp::acceptor acceptor, ControlState& state) {
  auto executor = acceptor.get_executor();
  for (;;) {
    auto op = acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    auto [error, accepted] = co_await std::move(op);
    if (error) {
      co_return;
    }
    auto socket = std::make_shared<tcp::socket>(std::move(accepted));
    const auto peer = socket->remote_endpoint();
    state.record({{"kind", "control_accept"},
                  {"port", state.port},
                  {"from", peer.address().to_string() + ":" + std::to_string(peer.port())}});
    if (state.read) {
      asio::co_spawn(executor, read_frames(socket, state), asio::detached);
    }
    if (!state.accepted_once) {
      state.accepted_once = true;
      asio::co_spawn(executor, play_lines(socket, state), asio::detached);
    }
    if (state.close_after) {
      asio::co_spawn(executor, close_later(socket, state), asio::detached);
    }
  }
}

asio::awaitable<void> receive_datagrams(ControlState& state) {
  std::vector<char> buffer(65536);
  for (;;) {
    udp::endpoint from;
    auto op = state.datagrams->async_receive_from(asio::buffer(buffer), from,
                                                  asio::as_tuple(asio::use_awaitable));
    auto [error, n] = co_await std::move(op);
    if (error) {
      co_return;
    }
    state.sender = from;
    state.record({{"kind", "control_datagram"},
                  {"port", state.port},
                  {"from", from.address().to_string()},
                  {"data", std::string(buffer.data(), n)}});
  }
}

asio::awaitable<void> keep_udp_alive(ControlState& state) {
  const std::string line = "ADAPTIVE_LOG|keepalive";
  for (;;) {
    co_await sleep_until(std::chrono::steady_clock::now() + *state.udp_every);
    if (!state.sender) {
      continue;
    }
    auto op = state.datagrams->async_send_to(asio::buffer(line), *state.sender,
                                             asio::as_tuple(asio::use_awaitable));
    co_await std::move(op);
  }
}

}  // namespace

void start_control(asio::io_context& io, const Value& script, RecordEvent record) {
  // Lives as long as the process: the coroutines below refer to it until the io_context ends.
  static std::vector<std::unique_ptr<ControlState>> states;
  auto& state = *states.emplace_back(std::make_unique<ControlState>());
  state.port = script.value("port", std::uint16_t{0});
  state.read = script.value("read", true);
  if (script.contains("close_after_ms")) {
    state.close_after = std::chrono::milliseconds(script["close_after_ms"].get<int>());
  }
  if (script.contains("udp_every_ms")) {
    state.udp_every = std::chrono::milliseconds(script["udp_every_ms"].get<int>());
  }
  for (const auto& entry : script.value("lines", Value::array())) {
    ScriptedLine line;
    line.at = std::chrono::milliseconds(entry.value("at_ms", 0));
    line.udp = entry.value("via", std::string("tcp")) == "udp";
    line.raw = entry.contains("hex");
    line.bytes =
        line.raw ? from_hex(entry["hex"].get<std::string>()) : entry.value("text", std::string());
    line.from = entry.value("from", std::string());
    state.lines.push_back(std::move(line));
  }
  state.record = std::move(record);

  state.datagrams =
      std::make_unique<udp::socket>(io, udp::endpoint(asio::ip::address_v4::any(), state.port));
  asio::co_spawn(io, receive_datagrams(state), asio::detached);
  if (state.udp_every) {
    asio::co_spawn(io, keep_udp_alive(state), asio::detached);
  }
  if (!script.value("refuse", false)) {
    tcp::acceptor acceptor(io);
    const tcp::endpoint at(asio::ip::address_v4::any(), state.port);
    acceptor.open(at.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(at);
    acceptor.listen();
    asio::co_spawn(io, listen(std::move(acceptor), state), asio::detached);
  }
}

}  // namespace velmora::fake_tv
