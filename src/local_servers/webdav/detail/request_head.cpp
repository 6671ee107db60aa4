// Beast takes the first Host and equal repeated Content-Length values, and a Transfer-Encoding
// without chunked as a body of none; each is a way to make two readers of one stream disagree
// where a request ends, so they are refused here.
#include "local_servers/webdav/detail/request_head.h"

#include <boost/beast/http/field.hpp>

#include "base/ascii.h"

namespace velmora::webdav::detail {

namespace http = boost::beast::http;

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// unreserved, sub-delims and "%" of a reg-name (pct-encoding is not checked further).
bool is_name_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || is_digit(c)) {
    return true;
  }
  return std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool is_v6_literal_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_digit(c) || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F') || c == ':' ||
         c == '.';
}

}  // namespace

void prepare_parser(RequestParser& parser) {
  parser.body_limit(boost::none);
  parser.header_limit(kHeaderLimit);
}

unsigned refusal_for_read_error(const boost::system::error_code& error) {
  if (error == http::error::header_limit) {
    return 431;
  }
  if (error == http::error::body_limit || error == http::error::buffer_overflow) {
    return 413;
  }
  if (error.category() == http::make_error_code(http::error::bad_method).category() &&
      error != http::error::end_of_stream && error != http::error::partial_message &&
      error != http::error::need_more && error != http::error::need_buffer) {
    return 400;
  }
  return 0;
}

unsigned refusal_for_head(const RequestParser& parser) {
  const auto& head = parser.get();
  int hosts = 0;
  int lengths = 0;
  bool transfer_encoding = false;
  for (const auto& field : head) {
    const std::string_view name = field.name_string();
    const std::string_view value = field.value();
    if (base::iequals_ascii(name, "Host")) {
      if (++hosts > 1 || !is_valid_host_value(value)) {
        return 400;
      }
    } else if (base::iequals_ascii(name, "Content-Length")) {
      if (++lengths > 1 || value.find(',') != std::string_view::npos) {
        return 400;
      }
    } else if (base::iequals_ascii(name, "Transfer-Encoding")) {
      transfer_encoding = true;
    }
  }
  if (transfer_encoding && !parser.chunked()) {
    return 400;
  }
  return 0;
}

bool is_valid_host_value(std::string_view value) {
  std::string_view port;
  if (value.starts_with('[')) {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos || close < 3) {
      return false;
    }
    for (const char c : value.substr(1, close - 1)) {
      if (!is_v6_literal_char(c)) {
        return false;
      }
    }
    const std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) {
      return false;
    }
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    const std::size_t colon = value.find(':');
    for (const char c : value.substr(0, colon)) {
      if (!is_name_char(c)) {
        return false;
      }
    }
    port = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
  }
  if (port.size() > 5) {
    return false;
  }
  for (const char c : port) {
    if (!is_digit(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace velmora::webdav::detail
