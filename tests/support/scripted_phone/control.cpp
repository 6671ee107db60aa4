// The control connection as a phone speaks it: every read races a deadline so that a receiver
// that stays silent fails the caller instead of hanging it.
#include "scripted_phone/control.h"

#include <array>
#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace velmora::scripted_phone {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Fills `buffer` completely within the time left until `deadline`.
asio::awaitable<std::expected<void, std::string>>
read_fully(asio::ip::tcp::socket& socket,
           asio::mutable_buffer buffer,
           std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, deadline);
  auto reading = asio::async_read(socket, buffer, kAwait);
  auto expiry = timer.async_wait(kAwait);
  auto first = std::move(reading) || std::move(expiry);
  auto outcome = co_await std::move(first);
  if (outcome.index() == 1) {
    co_return std::unexpected(std::string("timed out"));
  }
  auto [error, n] = std::get<0>(outcome);
  if (error) {
    co_return std::unexpected("closed: " + error.message());
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace

std::vector<std::uint8_t> control_header_bytes(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

std::vector<std::uint8_t> control_frame_bytes(std::string_view text) {
  auto bytes = control_header_bytes(static_cast<std::uint32_t>(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

std::optional<std::string> control_line_value(std::string_view line, std::string_view key) {
  std::size_t bar = line.find('|');
  while (bar != std::string_view::npos) {
    const std::size_t next = line.find('|', bar + 1);
    const auto part = line.substr(bar + 1, next == std::string_view::npos ? std::string_view::npos
                                                                          : next - bar - 1);
    if (part.size() > key.size() && part.starts_with(key) && part[key.size()] == '=') {
      return std::string(part.substr(key.size() + 1));
    }
    bar = next;
  }
  return std::nullopt;
}

std::string phone_hello(std::optional<std::string_view> session_id,
                        std::optional<std::string_view> proto_version,
                        std::optional<std::string_view> features) {
  std::string hello = "HELLO|role=phone";
  if (session_id) {
    hello += "|sessionId=" + std::string(*session_id);
  }
  if (proto_version) {
    hello += "|protoVersion=" + std::string(*proto_version);
  }
  if (features) {
    hello += "|features=" + std::string(*features);
  }
  return hello;
}

std::string display_info_message(std::int64_t frame_width,
                                 std::int64_t frame_height,
                                 std::int64_t content_x,
                                 std::int64_t content_y,
                                 std::int64_t content_width,
                                 std::int64_t content_height) {
  nlohmann::json message{{"type", "display_info"},         {"frameWidth", frame_width},
                         {"frameHeight", frame_height},    {"contentX", content_x},
                         {"contentY", content_y},          {"contentWidth", content_width},
                         {"contentHeight", content_height}};
  return message.dump();
}

asio::awaitable<std::expected<std::string, std::string>>
PhoneControl::read(std::chrono::milliseconds limit) {
  auto reading = read_by(std::chrono::steady_clock::now() + limit);
  auto frame = co_await std::move(reading);
  co_return frame;
}

asio::awaitable<std::expected<std::string, std::string>>
PhoneControl::read_by(std::chrono::steady_clock::time_point deadline) {
  std::array<std::uint8_t, 4> header{};
  auto header_read = read_fully(socket_, asio::buffer(header), deadline);
  if (auto got = co_await std::move(header_read); !got) {
    co_return std::unexpected(got.error());
  }
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  std::string text(length, '\0');
  auto text_read = read_fully(socket_, asio::buffer(text), deadline);
  if (auto got = co_await std::move(text_read); !got) {
    co_return std::unexpected(got.error());
  }
  co_return text;
}

asio::awaitable<bool> PhoneControl::wait_closed(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto reading = read_by(deadline);
    auto frame = co_await std::move(reading);
    if (!frame) {
      co_return frame.error().starts_with("closed");
    }
  }
}

asio::awaitable<bool> PhoneControl::write_bytes(std::span<const std::uint8_t> bytes) {
  auto writing = asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), kAwait);
  auto [error, n] = co_await std::move(writing);
  co_return !error;
}

asio::awaitable<bool> PhoneControl::write(std::string_view text) {
  const auto bytes = control_frame_bytes(text);
  auto writing = write_bytes(bytes);
  const bool written = co_await std::move(writing);
  co_return written;
}

asio::awaitable<std::expected<std::uint16_t, std::string>> PhoneControl::read_greeting() {
  auto reading = read();
  auto greeting = co_await std::move(reading);
  if (!greeting) {
    co_return std::unexpected(greeting.error());
  }
  constexpr std::string_view kPrefix = "HELLO|role=tv|transport=tcp_multi_port|control=";
  if (!greeting->starts_with(kPrefix)) {
    co_return std::unexpected("not a greeting: " + *greeting);
  }
  const std::string_view port = std::string_view(*greeting).substr(kPrefix.size());
  std::uint16_t value = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (error != std::errc{} || end != port.data() + port.size()) {
    co_return std::unexpected("bad control port in: " + *greeting);
  }
  co_return value;
}

asio::awaitable<std::expected<std::string, std::string>> PhoneControl::exchange(std::string text) {
  auto writing = write(text);
  if (const bool written = co_await std::move(writing); !written) {
    co_return std::unexpected("closed: not written: " + text);
  }
  auto reading = read();
  auto reply = co_await std::move(reading);
  co_return reply;
}

asio::awaitable<std::expected<std::string, std::string>>
PhoneControl::authenticate(std::string_view session_id,
                           std::optional<std::string_view> proto_version,
                           std::optional<std::string_view> features) {
  auto exchanging = exchange(phone_hello(session_id, proto_version, features));
  auto reply = co_await std::move(exchanging);
  co_return reply;
}

asio::awaitable<std::expected<std::string, std::string>>
PhoneControl::ping(std::optional<std::string_view> t) {
  auto exchanging = exchange(t ? "PING|t=" + std::string(*t) : std::string("PING|"));
  auto pong = co_await std::move(exchanging);
  co_return pong;
}

asio::awaitable<std::expected<nlohmann::json, std::string>>
PhoneControl::wait_for(std::string_view type, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto reading = read_by(deadline);
    auto frame = co_await std::move(reading);
    if (!frame) {
      co_return std::unexpected(frame.error());
    }
    auto message = nlohmann::json::parse(*frame, nullptr, false);
    if (message.is_object() && message.value("type", "") == type) {
      co_return message;
    }
  }
}

}  // namespace velmora::scripted_phone
