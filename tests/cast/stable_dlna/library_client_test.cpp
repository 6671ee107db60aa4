// The library client's parsing: answers with and without their framing, the segment in a root
// description, chunked bodies, and the request fields the front reads.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cast/stable_dlna/front.h"
#include "cast/stable_dlna/http_front.h"
#include "cast/stable_dlna/library_client.h"

namespace velmora::cast::stable_dlna {
namespace {

TEST(ParseSdkResponse, StatusHeadersAndBodyComeFromWhatever) {
  struct Case {
    const char* what;
    std::string text;
    std::string status;
    HeaderList headers;
    std::string body;
  };

  const std::vector<Case> cases{
      {"a whole answer",
       "HTTP/1.1 500 Internal Server Error\r\nA: 1\r\n\r\n<x/>",
       "500 Internal Server Error",
       {{"A", "1"}},
       "<x/>"},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\n\r\n", "200 OK", {}, ""},
      {"no blank line: all head, later lines still headers",
       "HTTP/1.1 204 No Content\r\nX-One:  a \r\nbroken line\r\nx-one:b",
       "204 No Content",
       {{"X-One", "a"}, {"x-one", "b"}},
       ""},
      {"no status line", "<root/>\r\nA: 1\r\n\r\nbody", "200 OK", {{"A", "1"}}, "body"},
      {"an empty answer", "", "200 OK", {}, ""},
      {"a lower-case version is no status line",
       "http/1.1 404 Not Found\r\n\r\n",
       "200 OK",
       {},
       ""},
      {"only the first blank line splits",
       "HTTP/1.1 200 OK\r\n\r\na\r\n\r\nb",
       "200 OK",
       {},
       "a\r\n\r\nb"},
      {"a chunked body is decoded",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n5\r\nhello\r\nA\r\n, chunked!\r\n0\r\n"
       "Trailer: x\r\n\r\n",
       "200 OK",
       {{"transfer-encoding", "Chunked"}},
       "hello, chunked!"},
      {"a chunked body cut short keeps what came",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n10\r\nde",
       "200 OK",
       {{"Transfer-Encoding", "chunked"}},
       "abcde"},
      {"a malformed chunk size ends the body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\ncd\r\n",
       "200 OK",
       {{"Transfer-Encoding", "chunked"}},
       "ab"},
  };
  for (const Case& c : cases) {
    SdkResponse parsed = parse_sdk_response(c.text);
    EXPECT_EQ(parsed.status, c.status) << c.what;
    EXPECT_EQ(parsed.headers, c.headers) << c.what;
    EXPECT_EQ(parsed.body, c.body) << c.what;
  }
}

TEST(ExtractSdkSegment, OnlyThirtyTwoHexDigitsAfterTheFirstRendererPrefixCount) {
  const std::string hex32 = "0123456789abcdefABCDEF0123456789";

  struct Case {
    const char* what;
    std::string description;
    std::string segment;  // empty: "根描述里找不到段"
  };

  const std::vector<Case> cases{
      {"32 digits and a slash", "<a>http://h/dlna/renderers/" + hex32 + "/desc.xml</a>", hex32},
      {"32 digits at the end", "/dlna/renderers/" + hex32, hex32},
      {"32 digits up to the next prefix", "/dlna/renderers/" + hex32 + "/dlna/renderers/x", hex32},
      {"31 digits", "/dlna/renderers/" + hex32.substr(1) + "/", ""},
      {"33 digits", "/dlna/renderers/" + hex32 + "a/", ""},
      {"a non-hex digit", "/dlna/renderers/" + hex32.substr(0, 31) + "g/", ""},
      {"only the first prefix counts", "/dlna/renderers/short/ then /dlna/renderers/" + hex32 + "/",
       ""},
      {"no prefix", "<root/>", ""},
  };
  for (const Case& c : cases) {
    auto segment = extract_sdk_segment(c.description);
    if (c.segment.empty()) {
      ASSERT_FALSE(segment) << c.what;
      EXPECT_EQ(segment.error(), "根描述里找不到段") << c.what;
    } else {
      EXPECT_EQ(segment.value_or("<none>"), c.segment) << c.what;
    }
  }
}

TEST(FrontRequestFields, ContentLengthIsAPlainDecimalNumberElseZero) {
  struct Case {
    HeaderList headers;
    std::size_t length;
  };

  const std::vector<Case> cases{
      {{{"Content-Length", "12"}}, 12},
      {{{"content-LENGTH", "+7"}}, 7},
      {{{"Content-Length", "-1"}}, 0},
      {{{"Content-Length", "1 2"}}, 0},
      {{{"Content-Length", "0x10"}}, 0},
      {{{"Content-Length", "+"}}, 0},
      {{}, 0},
      {{{"Content-Length", "5"}, {"Content-Length", "9"}}, 5},
      {{{"Content-Length", "99999999999999999999999"}}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request_content_length(c.headers), c.length)
        << (c.headers.empty() ? "none" : c.headers.front().second);
  }
  EXPECT_EQ(find_soapaction_header({{"X", "1"}, {"SoapAction", "a"}, {"SOAPACTION", "b"}}), "a");
  EXPECT_EQ(find_soapaction_header({{"X-SOAPACTION", "a"}}), std::nullopt);
}

TEST(StableSegment, IsTheIdentityWithoutDashesAndEmptyForAnEmptyIdentity) {
  StableDlnaFront front({"3f2c9a1e-5b7d-4c8e-9f01-23456789abcd", "n", "10.0.0.1", 1, 2});
  EXPECT_EQ(front.stable_segment(), "3f2c9a1e5b7d4c8e9f0123456789abcd");
  StableDlnaFront empty({"", "n", "10.0.0.1", 1, 2});
  EXPECT_EQ(empty.stable_segment(), "");
}

}  // namespace
}  // namespace velmora::cast::stable_dlna
