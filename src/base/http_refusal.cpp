// Beast's parser reports every framing fault as its own error: these are sorted into what the
// peer is told, and the rest closes quietly.
#include "base/http_refusal.h"

#include <boost/beast/http/error.hpp>

namespace velmora::base {

namespace {

namespace http = boost::beast::http;

bool is_unreserved_or_sub_delim(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
    return true;
  }
  switch (c) {
  case '-':
  case '.':
  case '_':
  case '~':
  case '!':
  case '$':
  case '&':
  case '\'':
  case '(':
  case ')':
  case '*':
  case '+':
  case ',':
  case ';':
  case '=':
    return true;
  default:
    return false;
  }
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// reg-name: unreserved, sub-delims and complete percent escapes.
bool is_reg_name(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%') {
      if (i + 2 >= name.size() || !is_hex(name[i + 1]) || !is_hex(name[i + 2])) {
        return false;
      }
      i += 2;
    } else if (!is_unreserved_or_sub_delim(name[i])) {
      return false;
    }
  }
  return true;
}

// "[...]" holding an IPv6 address (its characters are checked, not the address itself: the
// server never connects to it) or an IPvFuture literal ("v" hex digits "." and the rest).
bool is_ip_literal(std::string_view literal) {
  if (literal.size() < 3 || literal.front() != '[' || literal.back() != ']') {
    return false;
  }
  const std::string_view inside = literal.substr(1, literal.size() - 2);
  if (inside.front() == 'v' || inside.front() == 'V') {
    const auto dot = inside.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == inside.size()) {
      return false;
    }
    for (char c : inside.substr(1, dot - 1)) {
      if (!is_hex(c)) {
        return false;
      }
    }
    for (char c : inside.substr(dot + 1)) {
      if (c != ':' && !is_unreserved_or_sub_delim(c)) {
        return false;
      }
    }
    return true;
  }
  for (char c : inside) {
    if (!is_hex(c) && c != ':' && c != '.') {
      return false;
    }
  }
  return true;
}

bool is_port(std::string_view port) {
  for (char c : port) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<unsigned> refusal_for_read_error(const boost::system::error_code& error) {
  if (error.category() != http::make_error_code(http::error::header_limit).category()) {
    return std::nullopt;
  }
  switch (static_cast<http::error>(error.value())) {
  case http::error::header_limit:
  case http::error::buffer_overflow:
    return 431;
  case http::error::body_limit:
    return 413;
  case http::error::bad_line_ending:
  case http::error::bad_method:
  case http::error::bad_target:
  case http::error::bad_version:
  case http::error::bad_status:
  case http::error::bad_reason:
  case http::error::bad_field:
  case http::error::bad_value:
  case http::error::bad_content_length:
  case http::error::bad_transfer_encoding:
  case http::error::bad_chunk:
  case http::error::bad_chunk_extension:
  case http::error::bad_obs_fold:
  case http::error::multiple_content_length:
    return 400;
  default:
    return std::nullopt;  // end of stream, a partial message, a short read
  }
}

bool is_valid_host_value(std::string_view value) {
  std::string_view host = value;
  std::string_view port;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) {
      return false;
    }
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') {
        return false;
      }
      port = host.substr(close + 2);
    }
    host = host.substr(0, close + 1);
    return is_ip_literal(host) && is_port(port);
  }
  if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  return is_reg_name(host) && is_port(port);
}

std::optional<unsigned> refusal_for_host(std::span<const std::string_view> values,
                                         unsigned version) {
  if (values.size() > 1 || (values.empty() && version >= 11)) {
    return 400;
  }
  if (!values.empty() && !is_valid_host_value(values.front())) {
    return 400;
  }
  return std::nullopt;
}

}  // namespace velmora::base
