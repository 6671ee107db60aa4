// The front's request reader over bytes in memory, fed byte by byte and in larger pieces as a
// socket would give them: what it reads, and which requests it refuses with which status.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cast/stable_dlna/request_reader.h"

namespace velmora::cast::stable_dlna {
namespace {

// Hands out `bytes` in pieces of `piece`; fails once `fail_at` bytes went out, if set.
class MemorySource final : public ByteSource {
public:
  MemorySource(std::string bytes, std::size_t piece, std::optional<std::size_t> fail_at = {})
      : bytes_(std::move(bytes)), piece_(piece), fail_at_(fail_at) {}

  std::expected<std::size_t, std::string_view> read_some(std::span<char> into) override {
    if (fail_at_ && at_ >= *fail_at_) {
      return std::unexpected(std::string_view("timed out"));
    }
    std::size_t n = std::min({piece_, into.size(), bytes_.size() - at_});
    if (fail_at_) {
      n = std::min(n, *fail_at_ - at_);
    }
    std::memcpy(into.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

  void start_body() override { body_started_ = true; }

  bool body_started() const { return body_started_; }

private:
  std::string bytes_;
  std::size_t piece_;
  std::optional<std::size_t> fail_at_;
  std::size_t at_ = 0;
  bool body_started_ = false;
};

std::string post(const std::string& fields, const std::string& body = "") {
  return "POST /dlna/renderers/x/AVTransport/control HTTP/1.1\r\nHost: 10.78.0.23:49183\r\n" +
         fields + "\r\n" + body;
}

// A head of exactly `size` bytes, blank line included.
std::string head_of(std::size_t size) {
  const std::string start = "GET / HTTP/1.1\r\nX-Pad: ";
  return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

TEST(ReadFrontRequest, RefusesWhatTheFrontMustNotForwardWithItsStatus) {
  const std::string mib(kMaxBodyBytes, 'b');

  struct Case {
    const char* what;
    std::string bytes;
    ReadFailure failure;
  };

  const std::vector<Case> cases{
      {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", ReadFailure::bad_request},
      {"a Host with a space", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", ReadFailure::bad_request},
      {"a Host without a name", "GET / HTTP/1.1\r\nHost: :80\r\n\r\n", ReadFailure::bad_request},
      {"a Host port past 65535", "GET / HTTP/1.1\r\nHost: a:65536\r\n\r\n",
       ReadFailure::bad_request},
      {"a Host with an unclosed bracket", "GET / HTTP/1.1\r\nHost: [::1\r\n\r\n",
       ReadFailure::bad_request},
      {"Content-Length -1", post("Content-Length: -1\r\n"), ReadFailure::bad_request},
      {"Content-Length 2^64", post("Content-Length: 18446744073709551616\r\n"),
       ReadFailure::bad_request},
      {"Content-Length with a sign", post("Content-Length: +2\r\n", "hi"),
       ReadFailure::bad_request},
      {"two equal Content-Length fields", post("Content-Length: 2\r\nContent-Length: 2\r\n", "hi"),
       ReadFailure::bad_request},
      {"a Content-Length list", post("Content-Length: 2, 2\r\n", "hi"), ReadFailure::bad_request},
      {"a length beside chunking", post("Transfer-Encoding: chunked\r\nContent-Length: 2\r\n"),
       ReadFailure::bad_request},
      {"a bad chunk size", post("Transfer-Encoding: chunked\r\n", "zz\r\nab\r\n0\r\n\r\n"),
       ReadFailure::bad_request},
      {"a chunk size past 64 bits",
       post("Transfer-Encoding: chunked\r\n", "10000000000000000\r\nab\r\n0\r\n\r\n"),
       ReadFailure::bad_request},
      {"a request line without a path", "GET\r\n\r\n", ReadFailure::bad_request},
      {"a field without a colon", "GET / HTTP/1.1\r\nbroken\r\n\r\n", ReadFailure::bad_request},
      {"a head of 65,537 bytes", head_of(kMaxHeadBytes + 1), ReadFailure::header_too_large},
      {"65,537 bytes without a blank line", head_of(kMaxHeadBytes + 1).substr(0, kMaxHeadBytes + 1),
       ReadFailure::header_too_large},
      {"a field of 1 MiB", head_of(1 << 20), ReadFailure::header_too_large},
      {"a start line of 65,537 bytes", "GET /" + std::string(kMaxHeadBytes, 'p'),
       ReadFailure::header_too_large},
      {"a length over 1 MiB", post("Content-Length: 1048577\r\n", "x"),
       ReadFailure::payload_too_large},
      {"a chunked body over 1 MiB",
       post("Transfer-Encoding: chunked\r\n", "100001\r\n" + mib + "b\r\n0\r\n\r\n"),
       ReadFailure::payload_too_large},
      {"nothing", "", ReadFailure::dropped},
      {"a head cut short", "GET / HTTP/1.1\r\nHost:", ReadFailure::dropped},
      {"a chunked body cut short", post("Transfer-Encoding: chunked\r\n", "5\r\nab"),
       ReadFailure::dropped},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
      MemorySource source(c.bytes, piece);
      auto read = read_front_request(source);
      ASSERT_FALSE(read) << c.what << " in pieces of " << piece << ": " << read->path;
      EXPECT_EQ(read.error(), c.failure) << c.what << " in pieces of " << piece;
    }
  }
}

TEST(ReadFrontRequest, ReadsTheLineFieldsInOrderAndTheBodyHoweverTheyArrive) {
  struct Case {
    const char* what;
    std::string bytes;
    FrontRequest expected;
  };

  const std::string fitting = head_of(kMaxHeadBytes);
  const std::vector<Case> cases{
      {"a description request",
       "GET / HTTP/1.1\r\nHost: 10.78.0.23:49183\r\nUser-Agent: ctl\r\n\r\n",
       {"GET", "/", {{"Host", "10.78.0.23:49183"}, {"User-Agent", "ctl"}}, ""}},
      {"a control request, names as written",
       post("SOAPAction:  \"urn:x#Play\" \r\ncontent-length: 4\r\n", "play"),
       {"POST",
        "/dlna/renderers/x/AVTransport/control",
        {{"Host", "10.78.0.23:49183"}, {"SOAPAction", "\"urn:x#Play\""}, {"content-length", "4"}},
        "play"}},
      {"a chunked body, decoded",
       post("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n2;x=1\r\nde\r\n0\r\n\r\n"),
       {"POST",
        "/dlna/renderers/x/AVTransport/control",
        {{"Host", "10.78.0.23:49183"}, {"Transfer-Encoding", "chunked"}},
        "abcde"}},
      {"a chunked body's trailer fields, left out",
       post("Transfer-Encoding: chunked\r\n",
            "3\r\nabc\r\n0\r\nHost: a b >\r\n folded\r\nCALLBACK: <http://10.9.9.9/>\r\n\r\n"),
       {"POST",
        "/dlna/renderers/x/AVTransport/control",
        {{"Host", "10.78.0.23:49183"}, {"Transfer-Encoding", "chunked"}},
        "abc"}},
      {"a body cut short by the peer's close",
       post("Content-Length: 10\r\n", "abc"),
       {"POST",
        "/dlna/renderers/x/AVTransport/control",
        {{"Host", "10.78.0.23:49183"}, {"Content-Length", "10"}},
        "abc"}},
      {"a lower-case method and a star",
       "subscribe * HTTP/1.1\r\n\r\n",
       {"subscribe", "*", {}, ""}},
      {"IPv6 and empty Host values",
       "GET / HTTP/1.1\r\nHost: [fe80::1]:80\r\n\r\n",
       {"GET", "/", {{"Host", "[fe80::1]:80"}}, ""}},
      {"a head of 65,536 bytes",
       fitting,
       {"GET", "/", {{"X-Pad", std::string(kMaxHeadBytes - 27, 'a')}}, ""}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65'536}}) {
      MemorySource source(c.bytes, piece);
      auto read = read_front_request(source);
      ASSERT_TRUE(read) << c.what << " in pieces of " << piece;
      EXPECT_EQ(read->method, c.expected.method) << c.what;
      EXPECT_EQ(read->path, c.expected.path) << c.what;
      EXPECT_EQ(read->headers, c.expected.headers) << c.what;
      EXPECT_EQ(read->body, c.expected.body) << c.what;
      EXPECT_TRUE(source.body_started()) << c.what;
    }
  }

  // A megabyte body fits; a source that fails (its deadline) drops the request in head or body.
  MemorySource whole(post("Content-Length: 1048576\r\n", std::string(kMaxBodyBytes, 'b')), 4096);
  auto read = read_front_request(whole);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->body.size(), kMaxBodyBytes);
  const std::string request = post("Content-Length: 4\r\n", "play");
  for (std::size_t fail_at : {std::size_t{10}, request.size() - 2}) {
    MemorySource failing(request, 3, fail_at);
    auto failed = read_front_request(failing);
    ASSERT_FALSE(failed) << fail_at;
    EXPECT_EQ(failed.error(), ReadFailure::dropped) << fail_at;
  }
}

TEST(ReadFrontRequest, RefusalsAreAnsweredAndADropIsNot) {
  EXPECT_EQ(serialize_answer(*refusal_answer(ReadFailure::bad_request)),
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(serialize_answer(*refusal_answer(ReadFailure::header_too_large)),
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(serialize_answer(*refusal_answer(ReadFailure::payload_too_large)),
            "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(refusal_answer(ReadFailure::dropped), std::nullopt);
}

}  // namespace
}  // namespace velmora::cast::stable_dlna
