// How the shared HTTP server reads a request head: Beast's parser with our limits, and the
// answer a head gets that Beast refuses or that it lets through but must not be served. Beast
// is included here: only the server's and the fuzzer's sources include this file.
#pragma once

#include <cstddef>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

namespace velmora::webdav::detail {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// The request line and every header field together.
inline constexpr std::size_t kHeaderLimit = 64 * 1024;

// A parser for one request: the head limited, the body not (PUT bodies stream to disk; a
// handler limits what it keeps).
void prepare_parser(RequestParser& parser);

// The status refusing a head Beast accepted, 0 when it may be served: 400 for a Host or a
// Content-Length given twice or malformed, or a Transfer-Encoding whose last coding is not
// chunked (its body's end could not be known).
unsigned refusal_for_head(const RequestParser& parser);

}  // namespace velmora::webdav::detail
