#include <cstdlib>

#include <gtest/gtest.h>

#include "fakes/captured_log.h"
#include "fakes/loopback_http_server.h"
#include "http_client/http_client.h"

namespace velmora::http {
namespace {

using namespace std::chrono_literals;
using velmora::testing::CannedReply;
using velmora::testing::HttpExchange;
using velmora::testing::LoopbackHttpServer;

struct HostCase {
  const char* host;
  bool local;
};

TEST(IsLocalHost, FollowsTheBypassTable) {
  const HostCase cases[] = {
      {"localhost", true},
      {"LOCALHOST", true},
      {" LocalHost ", true},
      {"printer.local", true},
      {"PRINTER.LOCAL", true},
      {"local", false},
      {".local", false},
      {"localhost.lan", false},
      {"example.com", false},
      {"10.0.0.1", true},
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"172.15.0.1", false},
      {"192.168.1.1", true},
      {"192.169.1.1", false},
      {"169.254.1.2", true},
      {"255.255.255.255", true},
      {"0.0.0.0", false},
      {"100.64.0.1", false},
      {"8.8.8.8", false},
      {"[::1]", true},
      {"::1", true},
      {"[fe80::1]", true},
      {"[fd00::5]", true},
      {"[fc00::1]", true},
      {"[fec0::1]", false},
      {"[::ffff:192.168.1.1]", false},
      {"[2001:db8::1]", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_local_host(c.host), c.local) << c.host;
  }
}

TEST(HttpClientCreate, LogsOneBypassLinePerLocalClientAndNoneForRemote) {
  velmora::testing::CapturedLog log;
  auto local = HttpClient::create("http://LOCALHOST:8080/x", 5s, "test-session");
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->bypasses_proxy());
  auto remote = HttpClient::create("https://example.com/orvaneapi", 5s, "test-session");
  ASSERT_TRUE(remote);
  EXPECT_FALSE(remote->bypasses_proxy());
  EXPECT_EQ(log.count_containing("Bypassing system proxy"), 1u);
  EXPECT_EQ(log.find("Bypassing"),
            "info|[Network][session:test-session] Bypassing system proxy for "
            "target=http://LOCALHOST:8080/x");
}

TEST(HttpClientCreate, RejectsAnAddressThatIsNoUrl) {
  auto client = HttpClient::create("not a url", 5s, "test-session");
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().starts_with("无效的目标地址 not a url: ")) << client.error();
  EXPECT_GT(client.error().size(), std::string("无效的目标地址 not a url: ").size());
}

TEST(StatusText, NamesKnownAndUnknownCodes) {
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

// Sets a variable for one test and restores it.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    ::setenv(name, value.c_str(), 1);
  }

  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

private:
  const char* name_;
  std::optional<std::string> old_;
};

records::OutgoingRequest get(const std::string& url) {
  records::OutgoingRequest request;
  request.method = "GET";
  request.url = url;
  return request;
}

TEST(HttpClientProxy, LocalTargetsBypassTheProxyAndOthersUseIt) {
  LoopbackHttpServer target([](const HttpExchange&) { return CannedReply{200, "OK", "direct"}; });
  LoopbackHttpServer proxy([](const HttpExchange&) { return CannedReply{200, "OK", "proxied"}; });
  ScopedEnv http_proxy("http_proxy", proxy.base());
  ScopedEnv no_proxy("no_proxy", "");
  ScopedEnv no_proxy_upper("NO_PROXY", "");

  auto local = HttpClient::create(target.base() + "/a", 5s, "test-session");
  ASSERT_TRUE(local);
  auto direct = local->send(get(target.base() + "/a"));
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(direct->body, "direct");
  EXPECT_TRUE(proxy.requests().empty());

  // A carrier-grade NAT address is not local: the request goes to the proxy, which answers
  // it itself, so nothing leaves the machine.
  auto remote = HttpClient::create("http://100.64.0.1:81/b", 5s, "test-session");
  ASSERT_TRUE(remote);
  auto proxied = remote->send(get("http://100.64.0.1:81/b"));
  ASSERT_TRUE(proxied) << proxied.error().message;
  EXPECT_EQ(proxied->body, "proxied");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://100.64.0.1:81/b");
  EXPECT_EQ(target.requests().size(), 1u);
}

TEST(HttpClientSend, PostsTheBodyAndHeadersAndReadsTheReply) {
  LoopbackHttpServer server([](const HttpExchange& ex) {
    return CannedReply{201, "Created", "got:" + ex.body};
  });
  auto client = HttpClient::create(server.base(), 5s, "test-session");
  ASSERT_TRUE(client);
  records::OutgoingRequest post;
  post.method = "POST";
  post.url = server.base() + "/save";
  post =
      records::request_header_str_value(std::move(post), records::kContentType, "application/json");
  post = records::request_set_body(std::move(post), std::string(R"({"a":1})"));
  auto reply = client->send(post);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, R"(got:{"a":1})");
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/save");
  EXPECT_EQ(seen.header("content-type"), "application/json");
}

TEST(HttpClientSend, AbandonDropsAStalledRequest) {
  LoopbackHttpServer server([](const HttpExchange&) {
    CannedReply r;
    r.stall = true;
    return r;
  });
  auto client = HttpClient::create(server.base(), 60s, "test-session");
  ASSERT_TRUE(client);
  std::atomic<bool> abandon{false};
  std::thread canceller([&] {
    server.wait_for_requests(1);
    abandon = true;
  });
  auto reply = client->send(
      get(server.base() + "/slow"), [&] { return abandon.load(); }, 10ms);
  canceller.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, SendFailure::abandoned);
}

TEST(HttpClientSend, TotalTimeoutEndsAStalledReply) {
  LoopbackHttpServer server([](const HttpExchange&) {
    CannedReply r;
    r.stall = true;
    return r;
  });
  auto client = HttpClient::create(server.base(), 200ms, "test-session");
  ASSERT_TRUE(client);
  auto reply = client->send(get(server.base() + "/slow"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, SendFailure::transport);
  EXPECT_NE(reply.error().message.find("timed out"), std::string::npos) << reply.error().message;
}

TEST(MultipartForm, WritesPartsInOrderAndRefusesABadMediaType) {
  MultipartForm form;
  form.add_text("feedbackId", "42");
  ASSERT_TRUE(form.add_file("file", "a.zip", "application/zip", std::string("PK\0\1", 4)));
  EXPECT_FALSE(form.add_file("file", "a.zip", "not a type", "x"));
  const std::string body = form.body();
  const std::string b = form.boundary();
  EXPECT_EQ(form.content_type(), "multipart/form-data; boundary=" + b);
  EXPECT_EQ(body, "--" + b +
                      "\r\nContent-Disposition: form-data; name=\"feedbackId\"\r\n\r\n42\r\n" +
                      "--" + b +
                      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n" +
                      "Content-Type: application/zip\r\n\r\n" + std::string("PK\0\1", 4) +
                      "\r\n--" + b + "--\r\n");
}

}  // namespace
}  // namespace velmora::http
