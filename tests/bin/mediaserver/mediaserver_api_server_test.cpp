// MediaServer's HTTP API server in-process on a port the system picks, spoken to through raw
// loopback sockets: what it refuses, its connection cap and its start/stop cycles.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bin/mediaserver/api.h"
#include "fakes/raw_http.h"
#include "fakes/thread_names.h"

namespace velmora::mediaserver {
namespace {

using namespace std::chrono_literals;
using velmora::testing::RawConnection;

constexpr char kSecret[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

std::string media_list_request() {
  return std::string("GET /index/api/getMediaList?secret=") + kSecret +
         " HTTP/1.1\r\nHost: 127.0.0.1:39345\r\nConnection: close\r\n\r\n";
}

std::string body_of(const std::string& text) {
  const auto blank = text.find("\r\n\r\n");
  return blank == std::string::npos ? std::string() : text.substr(blank + 4);
}

std::unique_ptr<ApiServer> start(const StreamRegistry& registry) {
  auto server = ApiServer::start(0, kSecret, registry);
  EXPECT_TRUE(server) << (server ? "" : server.error());
  return server ? std::move(*server) : nullptr;
}

// Refused with the status and the envelope's code -1, then closed; the next request is served.
TEST(MediaServerApiServer, MalformedRequestsAreRefusedThenClosed) {
  StreamRegistry registry;
  auto server = start(registry);
  ASSERT_TRUE(server);
  for (const auto& c : velmora::testing::malformed_requests("/index/api/getMediaList")) {
    SCOPED_TRACE(c.name);
    auto answer = velmora::testing::raw_http_exchange("127.0.0.1", server->port(), c.request);
    EXPECT_EQ(answer.status, c.status) << answer.text.substr(0, 200);
    EXPECT_TRUE(answer.closed);
    auto body = nlohmann::json::parse(body_of(answer.text), nullptr, false);
    EXPECT_EQ(body.value("code", 0), -1) << body_of(answer.text);
  }
  auto served =
      velmora::testing::raw_http_exchange("127.0.0.1", server->port(), media_list_request());
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(body_of(served.text), R"({"code":0,"data":[],"msg":"success"})");
}

// Every peer is this computer, so the cap is the server's: connections that send nothing hold
// their slots (until the request deadline), the next is closed unanswered, a freed slot serves.
TEST(MediaServerApiServer, ConnectionsPastTheCapAreClosed) {
  StreamRegistry registry;
  auto server = start(registry);
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (std::size_t i = 0; i < kMaxApiConnections; ++i) {
    idle.push_back(std::make_unique<RawConnection>("127.0.0.1", server->port()));
    ASSERT_GE(idle.back()->fd(), 0);
  }
  RawConnection refused("127.0.0.1", server->port());
  refused.send_all(media_list_request());
  const auto answer = refused.read_answer(4s);
  EXPECT_TRUE(answer.closed) << "closed at once, well before the idle ones' deadline";
  EXPECT_EQ(answer.status, 0);
  idle.pop_back();
  bool served = false;
  for (int attempt = 0; attempt < 200 && !served; ++attempt) {
    served = velmora::testing::raw_http_exchange("127.0.0.1", server->port(), media_list_request())
                 .status == 200;
  }
  EXPECT_TRUE(served);
}

long descriptors() {
  long n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

// Each cycle starts the server, answers one request and stops it.
TEST(MediaServerApiServer, StartStopCyclesLeaveNothingBehind) {
  StreamRegistry registry;
  auto cycle = [&registry] {
    auto server = start(registry);
    ASSERT_TRUE(server);
    EXPECT_EQ(velmora::testing::raw_http_exchange("127.0.0.1", server->port(), media_list_request())
                  .status,
              200);
    server->stop();
  };
  cycle();
  const long fds_before = descriptors();
  // A stop joins the server's threads, and a joined thread leaves /proc a moment later (longer
  // on a busy machine): both counts wait for that, the first down to the test's own thread.
  const std::size_t threads_before = velmora::testing::thread_count_after_join(1, 30s);
  for (int i = 0; i < 100; ++i) {
    cycle();
  }
  EXPECT_EQ(descriptors(), fds_before);
  EXPECT_EQ(velmora::testing::thread_count_after_join(threads_before, 30s), threads_before);
}

}  // namespace
}  // namespace velmora::mediaserver
