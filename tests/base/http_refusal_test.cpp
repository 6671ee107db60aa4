#include <string>
#include <vector>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>

#include "base/connection_slots.h"
#include "base/http_refusal.h"
#include "base/http_request_io.h"

namespace velmora::base {
namespace {

namespace http = boost::beast::http;

TEST(HttpRefusal, HostValues) {
  const struct {
    std::string value;
    bool valid;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:18296", true},
      {"velmoracast-pc.local", true},
      {"a%2Db:80", true},
      {"[::1]:39345", true},
      {"[fe80::1%25eth0]", false},  // zone identifiers are no part of a Host literal
      {"[::1]", true},
      {"host:", true},
      {"", true},
      {"a b", false},
      {"a/b", false},
      {"user@host", false},
      {"host:80a", false},
      {"host:80:81", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[]", false},
      {"[not-an-address]", false},
      {"[v1.fe80::a+en1]", true},  // IPvFuture
      {"[v.x]", false},
      {"a%2", false},
      {"a%zz", false},
      {std::string("a\0b", 3), false},
  };

  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_host_value(c.value), c.valid) << c.value;
  }
}

// What each request head earns, parsed by Beast with a server's limits.
TEST(HttpRefusal, ParsedHeadsAndTheirAnswers) {
  const std::string big(20 * 1024, 'a');

  const struct {
    const char* name;
    std::string head;
    std::optional<unsigned> status;
  } cases[] = {
      {"plain", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", std::nullopt},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", std::nullopt},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"two equal Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400},
      {"HTTP/1.0 with two Hosts", "GET / HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n", 400},
      {"bad Host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
      {"negative length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400},
      {"length 2^64", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 18446744073709551616\r\n\r\n",
       400},
      {"two lengths",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"length and chunked",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       400},
      {"bad chunk size",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
       400},
      {"big header", "GET / HTTP/1.1\r\nHost: a\r\nX: " + big + "\r\n\r\n", 431},
      {"big body", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 70000\r\n\r\n", 413},
      {"big chunked body",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n11170\r\n" +
           std::string(70000, 'b') + "\r\n0\r\n\r\n",
       413},
      {"bad request line", "GET  / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(64 * 1024);
    parser.eager(true);
    boost::system::error_code error;
    parser.put(boost::asio::buffer(c.head), error);
    std::optional<unsigned> status;
    if (error) {
      status = refusal_for_read_error(error);
    } else {
      ASSERT_TRUE(parser.is_header_done());
      status = refusal_for_request(parser.get());
    }
    EXPECT_EQ(status, c.status) << error.message();
  }
  // Ends that are no fault of the request's form close without an answer.
  EXPECT_EQ(refusal_for_read_error(http::error::end_of_stream), std::nullopt);
  EXPECT_EQ(refusal_for_read_error(http::error::partial_message), std::nullopt);
  EXPECT_EQ(refusal_for_read_error(boost::asio::error::operation_aborted), std::nullopt);
}

// The server's cap and each peer's share, both given back when a slot's holder goes.
TEST(ConnectionSlots, CapsInAllAndPerPeerHeldUntilTheHoldersGo) {
  ConnectionSlots slots(3, 2);
  auto first = slots.try_take("10.0.0.2");
  auto second = slots.try_take("10.0.0.2");
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(slots.try_take("10.0.0.2")) << "that peer holds its share";
  auto other = slots.try_take("127.0.0.1");
  ASSERT_TRUE(other);
  EXPECT_FALSE(slots.try_take("10.0.0.3")) << "the server is full";
  EXPECT_EQ(slots.in_use(), 3u);

  auto moved = std::move(*first);
  first.reset();
  EXPECT_EQ(slots.in_use(), 3u) << "a moved slot is still held";
  { auto gone = std::move(moved); }
  EXPECT_EQ(slots.in_use(), 2u);
  auto again = slots.try_take("10.0.0.2");
  EXPECT_TRUE(again);
  EXPECT_FALSE(slots.try_take("10.0.0.2"));
  again.reset();
  second.reset();
  other.reset();
  EXPECT_EQ(slots.in_use(), 0u);
  auto a = slots.try_take("10.0.0.2");
  auto b = slots.try_take("10.0.0.2");
  EXPECT_TRUE(a && b) << "a peer's share comes back whole";
}

}  // namespace
}  // namespace velmora::base
