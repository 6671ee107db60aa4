// What an HTTP handler sees and answers: a request whose head callers may inspect and rewrite,
// with its body as a stream read in pieces, and a response with a text or file-range body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace velmora::webdav {

// Header fields in arrival order; names compare case-insensitively (ASCII).
class Headers {
public:
  // The first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;

  bool contains(std::string_view name) const { return get(name).has_value(); }

  // Replaces every field of that name by one.
  void set(std::string_view name, std::string_view value);

  void add(std::string_view name, std::string_view value);

  void erase(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// The request body, read by one task at a time. The first read answers a waiting
// "Expect: 100-continue", so a handler that refuses before reading never invites the body.
class BodySource {
public:
  virtual ~BodySource() = default;

  // Up to `buffer.size()` bytes; 0 at the end of the body. The error text when the peer fails,
  // the read deadline passes or the body is malformed.
  virtual boost::asio::awaitable<std::expected<std::size_t, std::string>>
  read_some(std::span<char> buffer) = 0;
};

using BodySourcePtr = std::shared_ptr<BodySource>;

struct Request {
  std::string method;  // as sent, e.g. "PROPFIND"
  std::string target;  // path and query as received, e.g. "/a%20b.txt?x=1"
  Headers headers;
  std::string peer_address;  // the client's IP address as text
  BodySourcePtr body;        // never null from the server; null reads as empty

  // The target up to "?", and after it (empty when there is none).
  std::string_view path() const;
  std::string_view query() const;
};

inline constexpr std::string_view kBodyTooLargeText = "request body too large";

// The whole body, failing with kBodyTooLargeText once it passes `limit` bytes, or with the
// reading's own text.
boost::asio::awaitable<std::expected<std::string, std::string>> read_body(Request& request,
                                                                          std::size_t limit);

// A file open for reading, closed with the object; read with pread only, so it has no position.
class ReadOnlyFile {
public:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}

  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  int fd() const { return fd_; }

private:
  int fd_;
};

// Part of an open file, sent as the body.
struct FileRange {
  std::shared_ptr<const ReadOnlyFile> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Response {
  unsigned status = 200;
  Headers headers;  // the server adds Content-Length (and Connection) itself
  std::variant<std::string, FileRange> body;
  bool omit_body = false;  // HEAD: the length of the body, none of its bytes

  std::uint64_t body_length() const;
};

// A text response with an optional content type.
Response text_response(unsigned status, std::string body = {}, std::string_view content_type = {});

// Runs on the runtime; awaited once per request by the connection that read it.
using Handler = std::function<boost::asio::awaitable<Response>(Request)>;

}  // namespace velmora::webdav
