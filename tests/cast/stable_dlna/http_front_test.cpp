// The front's HTTP side against a scripted library, with a controller in its own namespace:
// routes and their fixed answers, the description rewrite, forwarded control and event requests,
// the request limits and the listener threads.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cast/stable_dlna/accept_loop.h"
#include "cast/stable_dlna/front_network.h"
#include "cast/stable_dlna/http_front.h"
#include "fakes/thread_names.h"

namespace velmora::cast::stable_dlna::testing {
namespace {

const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string kBadGateway =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string kPrecondition =
    "HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string renderer(const std::string& tail, const std::string& segment = kStableSegment) {
  return "/dlna/renderers/" + segment + "/" + tail;
}

std::string body_of(const std::string& answer) {
  auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// True once `count` threads of that name run; false after 5 s.
bool await_threads(const std::string& name, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (velmora::testing::threads_named(name) < count) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

using HttpFront = FrontNetwork;

TEST_F(HttpFront, RequestsOutsideTheRendererFilesGetTheNotFoundAnswerAndNeverReachTheLibrary) {
  start_plain_library();
  start_front();
  const std::size_t learned = library_requests().size();  // the start's root description

  struct Case {
    const char* what;
    std::string request;
  };

  const std::vector<Case> cases{
      {"a path of one other character", "GET * HTTP/1.1\r\n\r\n"},
      {"a path outside the renderers", "GET /description.xml HTTP/1.1\r\n\r\n"},
      {"a segment without a tail",
       "GET /dlna/renderers/" + std::string(kStableSegment) + " HTTP/1.1\r\n\r\n"},
      {"HEAD on the root", "HEAD / HTTP/1.1\r\n\r\n"},
      {"HEAD on the description", "HEAD " + renderer("description.xml") + " HTTP/1.1\r\n\r\n"},
      {"a lower-case subscribe",
       "subscribe " + renderer("AVTransport/event") + " HTTP/1.1\r\n\r\n"},
      {"a bare scpd.xml", "GET " + renderer("scpd.xml") + " HTTP/1.1\r\n\r\n"},
      {"GET on a control address", "GET " + renderer("AVTransport/control") + " HTTP/1.1\r\n\r\n"},
      {"POST on an event address", "POST " + renderer("AVTransport/event") + " HTTP/1.1\r\n\r\n"},
      {"an unknown tail", "GET " + renderer("AVTransport/other") + " HTTP/1.1\r\n\r\n"},
      {"a dot-dot step in the tail",
       "GET " + renderer("AVTransport/../../../x/scpd.xml") + " HTTP/1.1\r\n\r\n"},
      {"a dot-dot tail start", "GET " + renderer("../scpd.xml") + " HTTP/1.1\r\n\r\n"},
      {"a query in the tail", "GET " + renderer("AVTransport/scpd.xml?x=1") + " HTTP/1.1\r\n\r\n"},
      {"an escape in the tail",
       "GET " + renderer("AVTransport%2f..%2fscpd.xml") + " HTTP/1.1\r\n\r\n"},
      {"a dot in the segment",
       "GET " + renderer("AVTransport/scpd.xml", "..") + " HTTP/1.1\r\n\r\n"},
      {"a quote in the segment",
       "GET " + renderer("description.xml", "a\"b") + " HTTP/1.1\r\n\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(from_controller(c.request), kNotFound) << c.what;
  }
  EXPECT_EQ(library_requests().size(), learned);
}

TEST_F(HttpFront, TheDescriptionCarriesTheFrontsAddressSegmentAndEscapedName) {
  start_plain_library();
  start_front();

  struct Case {
    const char* what;
    std::string request;
    std::uint16_t port;
    std::string segment;  // expected in the description's URLs
  };

  const std::vector<Case> cases{
      {"the root", "GET / HTTP/1.1\r\nHost: 10.78.0.23:49183\r\n\r\n", 49183, kStableSegment},
      {"the stable description", "GET " + renderer("description.xml") + " HTTP/1.1\r\n\r\n", 49183,
       kStableSegment},
      {"an old segment through the legacy entrance",
       "GET " + renderer("description.xml", "00000000000000000000000000000000") +
           " HTTP/1.1\r\n\r\n",
       49190, "00000000000000000000000000000000"},
  };
  for (const Case& c : cases) {
    const std::string answer = from_controller(c.request, c.port);
    const std::string body = body_of(answer);
    const std::string seg = c.segment;
    const std::string expected =
        "<?xml version=\"1.0\"?>\n<root><URLBase>http://10.78.0.23:49183/</URLBase><device>"
        "<friendlyName>Study &amp; &lt;PC&gt;</friendlyName>"
        "<presentationURL>http://10.78.0.23:49183/dlna/renderers/" +
        seg +
        "/</presentationURL><serviceList><service>"
        "<SCPDURL>/dlna/renderers/" +
        seg + "/AVTransport/scpd.xml</SCPDURL><controlURL>/dlna/renderers/" + seg +
        "/AVTransport/control</controlURL></service></serviceList></device></root>";
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                      "Content-Length: " +
                          std::to_string(expected.size()) + "\r\nConnection: close\r\n\r\n" +
                          expected)
        << c.what;
  }
}

TEST_F(HttpFront, AControlRequestReachesTheLibraryExactlyWithOnlyItsActionAndTheXmlType) {
  start_plain_library();
  start_front();
  const std::string body = "<s:Envelope>play</s:Envelope>";

  struct Case {
    const char* what;
    std::string extra_headers;
    std::string forwarded_action;  // the SOAPACTION line the library sees, or empty
  };

  const std::vector<Case> cases{
      {"with an action", "soapAction:  \"urn:schemas-upnp-org:service:AVTransport:1#Play\" \r\n",
       "SOAPACTION: \"urn:schemas-upnp-org:service:AVTransport:1#Play\"\r\n"},
      {"without an action", "", ""},
  };
  for (const Case& c : cases) {
    const std::size_t before = library_requests().size();
    const std::string answer = from_controller(
        "POST " + renderer("AVTransport/control") +
        " HTTP/1.1\r\nHost: 10.78.0.23:49183\r\nContent-Type: text/plain\r\nUser-Agent: ctl\r\n" +
        c.extra_headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 5\r\n"
                      "Connection: close\r\n\r\n<ok/>")
        << c.what;
    auto requests = library_requests();
    ASSERT_EQ(requests.size(), before + 1) << c.what;
    EXPECT_EQ(requests.back().raw,
              "POST /dlna/renderers/" + std::string(kSegment1) +
                  "/AVTransport/control HTTP/1.1\r\nHost: 127.0.0.1:49190\r\n"
                  "Connection: close\r\n" +
                  c.forwarded_action +
                  "Content-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body)
        << c.what;
  }
}

TEST_F(HttpFront, AControlAnsweredNotFoundIsResentOnceUnderTheRelearnedSegment) {
  struct Case {
    const char* what;
    bool second_also_missing;
    std::string expected;
  };

  const std::string missing = library_answer("404 Not Found", "<gone/>");
  const std::vector<Case> cases{
      {"found under the new segment", false,
       "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 5\r\n"
       "Connection: close\r\n\r\n<ok/>"},
      {"missing again", true,
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/xml\r\nContent-Length: 7\r\n"
       "Connection: close\r\n\r\n<gone/>"},
  };
  start_plain_library(kSegment1);
  start_front();
  for (const Case& c : cases) {
    front_->set_sdk_segment(kSegment1);
    const std::size_t before = library_requests().size();
    // The library restarted under segment 2.
    library_->set_script([&](const LibraryRequest& r) {
      if (r.target == "/") {
        return LibraryReply{library_answer("200 OK", root_description(kSegment2))};
      }
      bool under_new = r.target.find(kSegment2) != std::string::npos;
      if (under_new && !c.second_also_missing) {
        return LibraryReply{library_answer("200 OK", "<ok/>")};
      }
      return LibraryReply{missing};
    });
    EXPECT_EQ(from_controller("POST " + renderer("AVTransport/control") +
                              " HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi"),
              c.expected)
        << c.what;
    auto requests = library_requests();
    ASSERT_EQ(requests.size(), before + 3) << c.what;
    EXPECT_EQ(requests[before].target, renderer("AVTransport/control", kSegment1)) << c.what;
    EXPECT_EQ(requests[before + 1].target, "/") << c.what;
    EXPECT_EQ(requests[before + 2].target, renderer("AVTransport/control", kSegment2)) << c.what;
    EXPECT_EQ(requests[before + 2].raw.substr(requests[before + 2].raw.size() - 2), "hi");
  }
}

TEST_F(HttpFront, EventRequestsPassTheirFourHeadersInOrderAndCallbacksMustNameThePeer) {
  start_plain_library();
  start_front();
  library_->set_script([](const LibraryRequest& r) {
    if (r.method == "UNSUBSCRIBE") {
      return LibraryReply{""};
    }
    return LibraryReply{"HTTP/1.1 200 OK\r\nSID: uuid:sub-1\r\nTIMEOUT: Second-1800\r\n"
                        "Content-Length: 0\r\n\r\n"};
  });
  const std::size_t before = library_requests().size();
  EXPECT_EQ(from_controller("SUBSCRIBE " + renderer("AVTransport/event") +
                            " HTTP/1.1\r\ntimeout: Second-300\r\nUser-Agent: ctl\r\n"
                            "Callback: <http://10.78.0.2:5000/notify>\r\nnt: upnp:event\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nSID: uuid:sub-1\r\nTIMEOUT: Second-1800\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(from_controller("UNSUBSCRIBE " + renderer("RenderingControl/event") +
                            " HTTP/1.1\r\nSid: uuid:sub-1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

  struct Refused {
    const char* what;
    std::string callback;
  };

  const std::vector<Refused> refused{
      {"another host", "<http://10.78.0.99:5000/notify>"},
      {"the peer and another host", "<http://10.78.0.2:5000/a><http://192.0.2.1/b>"},
      {"a host that starts like the peer", "<http://10.78.0.20:5000/notify>"},
      {"no address in brackets", "http://10.78.0.2:5000/notify"},
      {"another scheme", "<https://10.78.0.2:5000/notify>"},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(from_controller("SUBSCRIBE " + renderer("AVTransport/event") +
                              " HTTP/1.1\r\nCALLBACK: " + r.callback +
                              "\r\nNT: upnp:event\r\n\r\n"),
              kPrecondition)
        << r.what;
  }

  auto requests = library_requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(requests[before].raw, "SUBSCRIBE /dlna/renderers/" + std::string(kSegment1) +
                                      "/AVTransport/event HTTP/1.1\r\nHost: 127.0.0.1:49190\r\n"
                                      "Connection: close\r\nCALLBACK: "
                                      "<http://10.78.0.2:5000/notify>\r\nNT: upnp:event\r\n"
                                      "TIMEOUT: Second-300\r\n\r\n");
  EXPECT_EQ(requests[before + 1].raw, "UNSUBSCRIBE /dlna/renderers/" + std::string(kSegment1) +
                                          "/RenderingControl/event HTTP/1.1\r\n"
                                          "Host: 127.0.0.1:49190\r\nConnection: close\r\n"
                                          "SID: uuid:sub-1\r\n\r\n");
  EXPECT_EQ(log_.count_containing(
                "info|[Cast][stable] GENA SUBSCRIBE AVTransport/event: HTTP/1.1 200 OK"),
            1u);
  EXPECT_EQ(log_.count_containing(
                "info|[Cast][stable] GENA UNSUBSCRIBE RenderingControl/event: empty response"),
            1u);
}

TEST_F(HttpFront, ServiceDescriptionsAreServedAsOkWhateverTheLibrarySays) {
  start_plain_library();
  start_front();
  library_->set_script([](const LibraryRequest& r) {
    if (r.target.ends_with("AVTransport/scpd.xml")) {
      return LibraryReply{library_answer("404 Not Found", "<missing/>")};
    }
    // A chunked answer: the client must see the XML without the chunk sizes.
    return LibraryReply{
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n"
        "Connection: keep-alive\r\nEXT:\r\n\r\n4\r\n<scp\r\n3;x=1\r\nd/>\r\n0\r\n\r\n"};
  });
  const std::string ok_head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n";
  EXPECT_EQ(from_controller("GET " + renderer("AVTransport/scpd.xml") + " HTTP/1.1\r\n\r\n"),
            ok_head + "Content-Length: 10\r\nConnection: close\r\n\r\n<missing/>");
  EXPECT_EQ(from_controller("GET " + renderer("ConnectionManager/scpd.xml") + " HTTP/1.1\r\n\r\n"),
            ok_head + "Content-Length: 7\r\nConnection: close\r\n\r\n<scpd/>");
  // The relay drops the library's framing headers and counts the de-chunked body.
  EXPECT_EQ(from_controller("POST " + renderer("AVTransport/control") + " HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nEXT: \r\nContent-Length: 7\r\nConnection: close\r\n\r\n<scpd/>");
}

TEST_F(HttpFront, AFailingLibraryGivesTheBadGatewayAnswerWithItsWarning) {
  start_front();  // no library yet
  EXPECT_EQ(log_.count_containing("warning|[Cast][stable] 初始段学习失败（延迟重试）: "
                                  "拉取根描述失败: 连接 SDK: Connection refused (os error 111)"),
            1u);
  EXPECT_EQ(log_.count_containing("[Cast][stable] DLNA 稳定层已启动 http://10.78.0.23:49183/dlna/"
                                  "renderers/3f2c9a1e5b7d4c8e9f0123456789abcd/ （反代 → "
                                  "127.0.0.1:49190）"),
            1u);
  EXPECT_EQ(from_controller("GET / HTTP/1.1\r\n\r\n"), kBadGateway);
  EXPECT_EQ(log_.count_containing("warning|[Cast][stable] GET / 失败: 拉取根描述失败: 连接 SDK: "
                                  "Connection refused (os error 111)"),
            1u);

  // Learned on first need once the library is up.
  start_plain_library();
  EXPECT_TRUE(from_controller("GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(front_->sdk_segment(), kSegment1);

  struct Case {
    const char* what;
    LibraryReply root;
    std::string warning;
  };

  const std::vector<Case> cases{
      {"an empty root", {library_answer("200 OK", "")}, "GET / 失败: SDK 描述为空"},
      {"a root without a segment",
       {library_answer("200 OK", "<root>/dlna/renderers/abc/</root>")},
       "GET / 失败: 根描述里找不到段"},
      {"an answer cut off", {""}, "GET / 失败: SDK 描述为空"},
  };
  for (const Case& c : cases) {
    library_->set_script([&](const LibraryRequest&) { return c.root; });
    const std::size_t before = log_.count_containing("warning|[Cast][stable] " + c.warning);
    EXPECT_EQ(from_controller("GET / HTTP/1.1\r\n\r\n"), kBadGateway) << c.what;
    EXPECT_EQ(log_.count_containing("warning|[Cast][stable] " + c.warning), before + 1) << c.what;
  }
}

TEST_F(HttpFront, ASilentLibraryTimesOutIntoTheBadGatewayAnswer) {
  start_plain_library();
  start_front();
  library_->set_script([](const LibraryRequest&) { return LibraryReply{"", true}; });
  EXPECT_EQ(from_controller("POST " + renderer("AVTransport/control") + " HTTP/1.1\r\n\r\n"),
            kBadGateway);
  EXPECT_EQ(log_.count_containing("warning|[Cast][stable] POST " + renderer("AVTransport/control") +
                                  " 失败: 读取: Resource temporarily unavailable (os error 11)"),
            1u);

  // A stop does not wait for the silent library: the exchange under way ends with the front.
  const std::size_t before = library_requests().size();
  std::string cut_short;
  std::thread client([&] {
    cut_short = from_controller("POST " + renderer("AVTransport/control") + " HTTP/1.1\r\n\r\n");
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (library_requests().size() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop_stable_dlna(std::move(front_));
  EXPECT_TRUE(join_stable_dlna_threads(std::chrono::seconds(1)));
  client.join();
  EXPECT_EQ(cut_short, kBadGateway);
  EXPECT_EQ(log_.count_containing("warning|[Cast][stable] POST " + renderer("AVTransport/control") +
                                  " 失败: 读取: 稳定层已停止"),
            1u);
}

TEST_F(HttpFront, RefusedRequestsGetTheirStatusThenTheCloseAndNeverReachTheLibrary) {
  start_plain_library();
  start_front();
  const std::size_t learned = library_requests().size();
  const std::string control = "POST " + renderer("AVTransport/control") + " HTTP/1.1\r\n";

  struct Case {
    const char* what;
    std::string request;
    std::string status_line;  // empty: answered 200 by the library
  };

  const std::string line = "GET / HTTP/1.1\r\nX-Pad: ";
  const std::vector<Case> cases{
      {"two Host fields", "GET / HTTP/1.1\r\nHost: 10.78.0.23\r\nHost: 10.78.0.99\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"Content-Length 2^64", control + "Content-Length: 18446744073709551616\r\n\r\nx",
       "HTTP/1.1 400 Bad Request"},
      {"a bad chunk size", control + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a 65,537-byte head", line + std::string(65'537 - line.size() - 4, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a field of 1 MiB", line + std::string(1 << 20, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a body announced over 1 MiB",
       control + "Content-Length: " + std::to_string((1 << 20) + 1) + "\r\n\r\n" +
           std::string(1 << 20, 'b'),
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(from_controller(c.request),
              c.status_line + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        << c.what;
  }
  EXPECT_EQ(library_requests().size(), learned);

  // A head of exactly 65,536 bytes (blank line included) and a body of 1 MiB are still served.
  EXPECT_TRUE(from_controller(line + std::string(65'536 - line.size() - 4, 'a') + "\r\n\r\n")
                  .starts_with("HTTP/1.1 200 OK"));
  EXPECT_TRUE(from_controller(control + "Content-Length: " + std::to_string(1 << 20) + "\r\n\r\n" +
                              std::string(1 << 20, 'b'))
                  .starts_with("HTTP/1.1 200 OK"));
  // A chunked body reaches the library whole, with its length.
  EXPECT_TRUE(from_controller(control + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n")
                  .starts_with("HTTP/1.1 200 OK"));
  EXPECT_TRUE(library_requests().back().raw.ends_with("Content-Length: 3\r\n\r\nabc"));

  // A peer that closes its side before the announced length has sent its whole body.
  int fd = connect_inside(*cp_, kFrontIp, 49183);
  ASSERT_GE(fd, 0);
  const std::string cut = control + "Content-Length: 10\r\n\r\nabc";
  ::send(fd, cut.data(), cut.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  EXPECT_TRUE(send_and_read(fd, "").starts_with("HTTP/1.1 200 OK"));
  EXPECT_TRUE(library_requests().back().raw.ends_with("Content-Length: 3\r\n\r\nabc"));
}

TEST_F(HttpFront, OddLibraryAnswersBecomeTheBadGatewayAnswer) {
  start_plain_library();
  start_front();

  struct Case {
    const char* what;
    std::string answer;
    std::string warning;
  };

  const std::vector<Case> cases{
      {"no HTTP at all", "not an answer\r\n\r\n", "失败: 读取: "},
      {"a body over 4 MiB", library_answer("200 OK", std::string((4 << 20) + 1, 'x')),
       "失败: 读取: 应答超过 4194304 字节"},
      {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\n<ok/>",
       "失败: 读取: "},
  };
  for (const Case& c : cases) {
    library_->set_script([&](const LibraryRequest& r) {
      if (r.target == "/") {
        return LibraryReply{library_answer("200 OK", root_description(kSegment1))};
      }
      return LibraryReply{c.answer};
    });
    const std::size_t before = log_.count_containing(c.warning);
    EXPECT_EQ(from_controller("POST " + renderer("AVTransport/control") + " HTTP/1.1\r\n\r\n"),
              kBadGateway)
        << c.what;
    EXPECT_EQ(log_.count_containing(c.warning), before + 1) << c.what;
  }
}

TEST_F(HttpFront, ListenersServeTogetherAndCapThreadsPerPeerAndInAll) {
  start_plain_library();
  start_front();
  EXPECT_EQ(log_.count_containing("info|[Cast][stable] 旧设备地址兼容入口 10.78.0.23:49190 已开启"),
            1u);
  // A connection on each listener that stays open: both get their own thread at once, and
  // neither holds up a third.
  int main_idle = connect_inside(*cp_, kFrontIp, 49183);
  int legacy_idle = connect_inside(*cp_, kFrontIp, 49190);
  ASSERT_GE(main_idle, 0);
  ASSERT_GE(legacy_idle, 0);
  EXPECT_TRUE(await_threads("cast-stable-con", 2));
  EXPECT_TRUE(from_controller("GET / HTTP/1.1\r\n\r\n", 49190).starts_with("HTTP/1.1 200 OK"));
  EXPECT_EQ(send_and_read(main_idle, "GET /x HTTP/1.1\r\n\r\n"), kNotFound);
  EXPECT_EQ(send_and_read(legacy_idle, "GET /x HTTP/1.1\r\n\r\n"), kNotFound);

  // Four more addresses of the controller's host, each holding its share of the threads.
  const std::vector<std::string> peers{kControllerIp, "10.78.0.3", "10.78.0.4", "10.78.0.5",
                                       "10.78.0.6"};
  for (std::size_t i = 1; i < peers.size(); ++i) {
    ASSERT_TRUE(velmora::testing::run_ip(
        {"-n", cp_->name(), "addr", "add", peers[i] + "/24", "dev", "cp0"}));
  }
  auto request_from = [&](const std::string& peer) {
    int fd = connect_inside(*cp_, kFrontIp, 49183, peer.c_str());
    return fd < 0 ? std::string("<no connection>") : send_and_read(fd, "GET / HTTP/1.1\r\n\r\n");
  };
  // Served connections' threads are gone before the counts below start.
  ASSERT_EQ(velmora::testing::threads_named_after_join("cast-stable-con"), 0u);
  std::vector<int> held;
  for (std::size_t i = 0; i < kMaxConnectionsPerPeer; ++i) {
    held.push_back(connect_inside(*cp_, kFrontIp, 49183, kControllerIp));
  }
  EXPECT_TRUE(await_threads("cast-stable-con", kMaxConnectionsPerPeer));
  // One peer's next connection is closed at once, unanswered; another peer is served.
  EXPECT_EQ(request_from(kControllerIp), "");
  EXPECT_TRUE(request_from(peers[1]).starts_with("HTTP/1.1 200 OK"));
  ASSERT_EQ(velmora::testing::detail::count_after_join(
                [] { return velmora::testing::threads_named("cast-stable-con"); },
                kMaxConnectionsPerPeer, std::chrono::seconds(5)),
            kMaxConnectionsPerPeer);

  for (std::size_t p = 1; p < 4; ++p) {
    for (std::size_t i = 0; i < kMaxConnectionsPerPeer; ++i) {
      held.push_back(connect_inside(*cp_, kFrontIp, 49183, peers[p].c_str()));
    }
  }
  ASSERT_EQ(held.size(), kMaxConnectionThreads);
  EXPECT_TRUE(await_threads("cast-stable-con", kMaxConnectionThreads));
  // All threads are held: even a peer with no share is closed at once.
  EXPECT_EQ(request_from(peers[4]), "");
  for (int fd : held) {
    EXPECT_EQ(send_and_read(fd, "GET /x HTTP/1.1\r\n\r\n"), kNotFound);
  }
  EXPECT_TRUE(request_from(peers[4]).starts_with("HTTP/1.1 200 OK"));
}

// A listening socket on `ip`:`port` made inside `ns`, closed by the caller; -1 on failure.
int listen_inside(const velmora::testing::Netns& ns, const char* ip, std::uint16_t port) {
  int fd = -1;
  EXPECT_TRUE(ns.run_inside([&] {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ip, &address.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
      ::close(fd);
      fd = -1;
    }
  }));
  return fd;
}

TEST_F(HttpFront, TakenPortsFailOrDropTheLegacyEntranceAndARestartRebindsAtOnce) {
  start_plain_library();
  int taken = listen_inside(*pc_, kFrontIp, 49183);
  ASSERT_GE(taken, 0);
  auto refused = start_front_on_pc();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "稳定层端口 49183 绑定失败: Address already in use (os error 98)");
  ::close(taken);

  int legacy_taken = listen_inside(*pc_, kFrontIp, 49190);
  ASSERT_GE(legacy_taken, 0);
  start_front();
  EXPECT_EQ(log_.count_containing("warning|[Cast][stable] 旧设备地址兼容入口不可用: 稳定层端口 "
                                  "49190 绑定失败: Address already in use (os error 98)"),
            1u);
  ::close(legacy_taken);

  // The front closes served connections first, so its side waits in TIME_WAIT; a restart right
  // after the stop binds again all the same.
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(from_controller("GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK"));
    stop_stable_dlna(std::move(front_));
    start_front();
    ASSERT_TRUE(front_);
  }
  EXPECT_TRUE(from_controller("GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK"));
  stop_stable_dlna(std::move(front_));
  EXPECT_TRUE(join_stable_dlna_threads(std::chrono::seconds(1)));
  for (const char* name : {"cast-stable-htt", "cast-stable-ssd", "cast-stable-con"}) {
    EXPECT_EQ(velmora::testing::threads_named_after_join(name), 0u) << name;
  }
  EXPECT_EQ(connect_inside(*cp_, kFrontIp, 49183), -1) << "the listener outlived its front";
}

TEST_F(HttpFront, NoLegacyEntranceOnLoopbackOrOnTheFrontsOwnPort) {
  start_plain_library();

  struct Case {
    const char* what;
    StableDlnaConfig config;
  };

  const std::vector<Case> cases{
      {"bound to loopback", {kUuid, "n", "127.0.0.1", 49183, 49190}},
      {"the library's port is the front's", {kUuid, "n", kFrontIp, 49183, 49183}},
  };
  for (const Case& c : cases) {
    start_front(c.config);
    stop_stable_dlna(std::move(front_));
    EXPECT_TRUE(join_stable_dlna_threads(std::chrono::seconds(2))) << c.what;
  }
  EXPECT_EQ(log_.count_containing("旧设备地址兼容入口"), 0u);
  EXPECT_EQ(log_.count_containing("[Cast][stable] DLNA 稳定层已启动 http://127.0.0.1:49183/"), 1u);
}

}  // namespace
}  // namespace velmora::cast::stable_dlna::testing
