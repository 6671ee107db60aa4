// Bytes as a peer sends them, in pieces of the size the first byte picks, through the request
// head reader of the Beast servers: the head either ends in a refusal the server can answer
// (400, 413, 431), in a wait for more, or is accepted, and an accepted head is within its limit.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>

#include "base/http_refusal.h"
#include "local_servers/webdav/detail/request_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace detail = velmora::webdav::detail;
  if (size == 0) {
    return 0;
  }
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  detail::RequestParser parser;
  detail::prepare_parser(parser);
  parser.eager(false);  // the head only, as async_read_header reads it
  boost::beast::flat_buffer buffer;
  boost::system::error_code error;
  std::size_t fed = 0;
  while (!parser.is_header_done() && !error) {
    if (fed < bytes.size()) {
      const std::size_t n = std::min(piece, bytes.size() - fed);
      auto room = buffer.prepare(n);
      std::copy_n(bytes.data() + fed, n, static_cast<char*>(room.data()));
      buffer.commit(n);
      fed += n;
    } else if (buffer.size() == 0) {
      break;  // the peer has nothing more to say yet
    }
    const std::size_t used = parser.put(buffer.data(), error);
    buffer.consume(used);
    if (error == boost::beast::http::error::need_more) {
      if (fed == bytes.size()) {
        break;
      }
      error = {};
    }
  }
  unsigned refusal = 0;
  if (error && error != boost::beast::http::error::need_more) {
    refusal = velmora::base::refusal_for_read_error(error).value_or(0);
    if (refusal != 0 && refusal != 400 && refusal != 413 && refusal != 431) {
      std::abort();
    }
  } else if (parser.is_header_done()) {
    refusal = detail::refusal_for_head(parser);
    if (refusal != 0 && refusal != 400) {
      std::abort();
    }
    if (fed - buffer.size() > detail::kHeaderLimit + piece) {
      std::abort();
    }
  }
  (void)velmora::base::is_valid_host_value(
      bytes.substr(0, std::min<std::size_t>(bytes.size(), 300)));
  return 0;
}
