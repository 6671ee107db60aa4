// The front's request reader: one HTTP/1.1 request through Beast's parser from a byte source,
// with the head and body limits and the checks the parser leaves to us (one Host of a sound form,
// one Content-Length). Pure over its source, so a fuzzer drives it from memory.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "cast/stable_dlna/http_message.h"

namespace velmora::cast::stable_dlna {

// A head must end within this many bytes (blank line included); a body may hold the other.
inline constexpr std::size_t kMaxHeadBytes = 65'536;
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;

// Where the bytes come from. `read_some` gives at least one byte, 0 at the end of the stream,
// or fails (time-out, stop, socket error).
class ByteSource {
public:
  virtual ~ByteSource() = default;
  virtual std::expected<std::size_t, std::string_view> read_some(std::span<char> into) = 0;

  // The head is complete: what follows is the body (a socket starts the body's deadline).
  virtual void start_body() {}
};

enum class ReadFailure {
  dropped,            // closed, failed or timed out before a whole request: no answer
  bad_request,        // 400: malformed line, field, length, chunk; two Host or Content-Length
  header_too_large,   // 431
  payload_too_large,  // 413
};

// One request. A peer that closes within a Content-Length body gives the body that arrived; the
// fields are the head's alone (a chunked body's trailer fields are read and dropped).
std::expected<FrontRequest, ReadFailure> read_front_request(ByteSource& source);

// The answer a refused request gets before its connection is closed; none for `dropped`.
std::optional<FrontAnswer> refusal_answer(ReadFailure failure);

// A Host value: a name, IPv4 or bracketed IPv6 address with an optional port; empty allowed.
bool is_valid_host(std::string_view value);

}  // namespace velmora::cast::stable_dlna
