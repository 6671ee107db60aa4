// How our small Beast servers read a request and send a connection's last answer: the request
// with a head and body limit inside one deadline, refused (400, 413, 431) when malformed; the
// last answer written with a deadline, then what the peer still sends read and dropped for a
// bounded while, so that the close does not reset the answer away before the peer reads it.
// Beast and Asio: include from .cpp files only.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/http_refusal.h"

namespace velmora::base {

inline constexpr std::size_t kLingerBytes = 2 * 1024 * 1024;
inline constexpr auto kLingerTime = std::chrono::seconds(2);
inline constexpr auto kLastAnswerWriteDeadline = std::chrono::seconds(5);

// Every Host field value of a request head, in order.
template <class Fields>
std::vector<std::string_view> host_field_values(const Fields& fields) {
  std::vector<std::string_view> values;
  auto [first, last] = fields.equal_range(boost::beast::http::field::host);
  for (auto it = first; it != last; ++it) {
    values.emplace_back(it->value().data(), it->value().size());
  }
  return values;
}

// The refusal of a request whose head was read: a missing, repeated or malformed Host.
template <class Request>
std::optional<unsigned> refusal_for_request(const Request& request) {
  const auto values = host_field_values(request);
  return refusal_for_host(values, request.version());
}

// A plain-text refusal: the status and its reason phrase as the body.
inline boost::beast::http::response<boost::beast::http::string_body>
plain_refusal(unsigned status, unsigned version = 11) {
  namespace http = boost::beast::http;
  http::response<http::string_body> response{static_cast<http::status>(status), version};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::string(http::obsolete_reason(static_cast<http::status>(status)));
  response.prepare_payload();
  return response;
}

// Sends `response` marked "Connection: close", shuts the sending side, drains the peer for at
// most kLingerTime or kLingerBytes, and closes the socket.
template <class Body>
boost::asio::awaitable<void> send_last_answer(boost::beast::tcp_stream& stream,
                                              boost::beast::http::response<Body> response) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
  response.keep_alive(false);
  response.prepare_payload();
  stream.expires_after(kLastAnswerWriteDeadline);
  auto [write_error, written] = co_await beast::http::async_write(stream, response, kUseTuple);
  beast::error_code ignored;
  if (!write_error) {
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream.expires_after(kLingerTime);
    std::array<char, 16384> sink{};
    std::size_t drained = 0;
    while (drained < kLingerBytes) {
      auto [read_error, read] = co_await stream.async_read_some(asio::buffer(sink), kUseTuple);
      if (read_error) {
        break;
      }
      drained += read;
    }
  }
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
}

struct RequestLimits {
  std::size_t head_bytes;
  std::size_t body_bytes;
  // For the whole request from the first byte awaited, not for each byte.
  std::chrono::steady_clock::duration deadline;
};

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;
// The answer to a refused request: its status and HTTP version (1.1 when the head was unread).
using RefusalAnswer = std::function<Response(unsigned status, unsigned version)>;

// The next request on `stream`; nothing when the connection ends instead: at its end, its
// deadline or a cancel, or after a refusal was sent (the connection is then closed).
inline boost::asio::awaitable<std::optional<Request>>
read_checked_request(boost::beast::tcp_stream& stream,
                     boost::beast::flat_buffer& buffer,
                     const RequestLimits& limits,
                     const RefusalAnswer& refusal) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  http::request_parser<http::string_body> parser;
  parser.header_limit(limits.head_bytes);
  parser.body_limit(limits.body_bytes);
  stream.expires_after(limits.deadline);
  auto [read_error, read] =
      co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  if (read_error) {
    if (auto status = refusal_for_read_error(read_error)) {
      co_await send_last_answer(stream, refusal(*status, 11));
    }
    co_return std::nullopt;
  }
  Request request = parser.release();
  if (auto status = refusal_for_request(request)) {
    co_await send_last_answer(stream, refusal(*status, request.version()));
    co_return std::nullopt;
  }
  co_return request;
}

}  // namespace velmora::base
