// Beast bounds the head and body and refuses malformed lines, lengths and chunks; it accepts a
// repeated Host and equal repeated lengths, which would let two hops read different requests, so
// those are refused here.
#include "cast/stable_dlna/request_reader.h"

#include <algorithm>
#include <optional>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/system_error.hpp>

namespace velmora::cast::stable_dlna {

namespace {

namespace http = boost::beast::http;
using boost::system::error_code;

// Beast's synchronous read stream over a byte source. While a byte limit is set, reading past
// it fails as an oversize head: Beast's own limit leaves the start line out of the count.
class SourceStream {
public:
  explicit SourceStream(ByteSource& source) : source_(source) {}

  void limit(std::optional<std::size_t> bytes) { limit_ = bytes; }

  std::size_t bytes_read() const { return read_; }

  template <typename MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer buffer = *it;
      if (buffer.size() == 0) {
        continue;
      }
      std::size_t room = buffer.size();
      if (limit_) {
        if (read_ >= *limit_) {
          ec = http::error::header_limit;
          return 0;
        }
        room = std::min(room, *limit_ - read_);
      }
      auto n = source_.read_some(std::span<char>(static_cast<char*>(buffer.data()), room));
      if (!n) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
      if (*n == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      read_ += *n;
      ec = {};
      return *n;
    }
    ec = {};
    return 0;
  }

  template <typename MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) {
      throw boost::system::system_error(ec);
    }
    return n;
  }

private:
  ByteSource& source_;
  std::optional<std::size_t> limit_;
  std::size_t read_ = 0;
};

ReadFailure classify(const error_code& ec) {
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return ReadFailure::header_too_large;
  }
  if (ec == http::error::body_limit) {
    return ReadFailure::payload_too_large;
  }
  // The peer's end, a time-out or a stop: nothing to answer.
  if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec.category() != http::make_error_code(http::error::bad_method).category()) {
    return ReadFailure::dropped;
  }
  return ReadFailure::bad_request;
}

bool is_host_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool is_port(std::string_view digits) {
  if (digits.size() > 5) {
    return false;
  }
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

bool head_is_sound(const http::request_parser<http::string_body>& parser) {
  int hosts = 0;
  int lengths = 0;
  for (const auto& field : parser.get()) {
    if (field.name() == http::field::host) {
      ++hosts;
      if (!is_valid_host(field.value())) {
        return false;
      }
    } else if (field.name() == http::field::content_length) {
      ++lengths;
      if (field.value().find(',') != std::string_view::npos) {
        return false;
      }
    }
  }
  return hosts <= 1 && lengths <= 1;
}

}  // namespace

std::expected<FrontRequest, ReadFailure> read_front_request(ByteSource& source) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(kMaxHeadBytes);
  parser.body_limit(kMaxBodyBytes);
  parser.eager(true);
  SourceStream stream(source);
  // One byte past the limit tells a head that does not end within it.
  stream.limit(kMaxHeadBytes + 1);
  boost::beast::flat_buffer buffer(kMaxHeadBytes + 4096);
  error_code ec;
  http::read_header(stream, buffer, parser, ec);
  if (ec) {
    return std::unexpected(classify(ec));
  }
  // What is left in the buffer is the body's start.
  if (stream.bytes_read() - buffer.size() > kMaxHeadBytes) {
    return std::unexpected(ReadFailure::header_too_large);
  }
  stream.limit(std::nullopt);
  if (!head_is_sound(parser)) {
    return std::unexpected(ReadFailure::bad_request);
  }
  // Beast adds a chunked body's trailer fields to the head's; they are left out, so that no
  // Host, SOAPACTION or CALLBACK arrives after the checks above.
  FrontRequest request;
  request.method = std::string(parser.get().method_string());
  request.path = std::string(parser.get().target());
  for (const auto& field : parser.get()) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  source.start_body();
  if (!parser.is_done()) {
    http::read(stream, buffer, parser, ec);
    // Closing within a Content-Length body sends what arrived.
    const bool cut_short = ec == http::error::partial_message && !parser.chunked();
    if (ec && !cut_short) {
      return std::unexpected(classify(ec));
    }
  }
  request.body = std::move(parser.release().body());
  return request;
}

std::optional<FrontAnswer> refusal_answer(ReadFailure failure) {
  switch (failure) {
  case ReadFailure::dropped:
    return std::nullopt;
  case ReadFailure::bad_request:
    return FrontAnswer{400, "Bad Request", {}, {}};
  case ReadFailure::header_too_large:
    return FrontAnswer{431, "Request Header Fields Too Large", {}, {}};
  case ReadFailure::payload_too_large:
    return FrontAnswer{413, "Payload Too Large", {}, {}};
  }
  return std::nullopt;
}

bool is_valid_host(std::string_view value) {
  if (value.empty()) {
    return true;
  }
  std::string_view port;
  if (value.front() == '[') {
    std::size_t close = value.find(']');
    if (close == std::string_view::npos || close == 1) {
      return false;
    }
    for (char c : value.substr(1, close - 1)) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') {
        return false;
      }
    }
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') {
      return false;
    }
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    std::size_t colon = value.find(':');
    std::string_view name = value.substr(0, colon);
    if (name.empty()) {
      return false;
    }
    for (char c : name) {
      if (!is_host_byte(c)) {
        return false;
      }
    }
    port = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
  }
  return is_port(port);
}

}  // namespace velmora::cast::stable_dlna
