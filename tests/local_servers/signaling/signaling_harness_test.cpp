// start_signaling_server through the harness, and the rooms against python3-websockets clients
// on loopback.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/process.h"
#include "fakes/raw_http.h"
#include "local_servers/signaling/signaling_server.h"
#include "records/json/value.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::signaling {
namespace {

using Harness = native_webrtc::testing::HookHarness;
using namespace std::chrono_literals;

const std::vector<std::string> kNoFlags;

constexpr std::uint16_t kDefaultPort = 18296;

// A listening socket on 0.0.0.0:`port`, closed with the object; -1 when the port is taken.
class HeldPort {
public:
  explicit HeldPort(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 1) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  ~HeldPort() { release(); }

  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  bool held() const { return fd_ >= 0; }

  void release() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

private:
  int fd_ = -1;
};

std::uint16_t start_server(Harness& harness, std::uint16_t port) {
  auto answer = harness.call("start_signaling_server", {{"port", port}});
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  return answer.value("result", json::Value(0)).get<std::uint16_t>();
}

// Consumes the log records the harness sends as events up to the first holding `needle`.
bool logged(Harness& harness, const std::string& needle) {
  for (;;) {
    auto record = harness.wait_event("log://log", 10s);
    if (record.is_null()) {
      return false;
    }
    if (record["message"].get<std::string>().find(needle) != std::string::npos) {
      return true;
    }
  }
}

void run_clients(const std::string& scenario, std::uint16_t port) {
  auto finished = base::run(
      {.argv = {"/usr/bin/python3", VELMORA_SIGNALING_CLIENTS, scenario, std::to_string(port)},
       .env = {},
       .stdout_mode = base::Stdio::capture,
       .stderr_mode = base::Stdio::capture},
      180s);
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_FALSE(finished->timed_out) << scenario;
  EXPECT_EQ(finished->status.code, 0) << scenario << ": " << finished->out << finished->err;
}

TEST(SignalingServer, SystemPortThenReusedWhateverIsAsked) {
  Harness harness(kNoFlags);
  const std::uint16_t port = start_server(harness, 0);
  ASSERT_NE(port, 0);
  EXPECT_EQ(start_server(harness, kDefaultPort), port);
  EXPECT_EQ(start_server(harness, 0), port);
  EXPECT_TRUE(logged(harness, "Starting WebRTC signaling server on port 0"));
  EXPECT_TRUE(logged(harness, "Signaling server running on 0.0.0.0:" + std::to_string(port)));
  EXPECT_TRUE(logged(harness, "WebRTC signaling server already running, reusing port " +
                                  std::to_string(port)));
}

// Both uses of the fixed port in one case, so that they never run side by side.
TEST(SignalingServer, DefaultPortAndFallbackWhenItIsHeld) {
  HeldPort holder(kDefaultPort);
  if (!holder.held()) {
    GTEST_SKIP() << "port 18296 is taken on this machine";
  }
  {
    Harness harness(kNoFlags);
    const std::uint16_t port = start_server(harness, kDefaultPort);
    EXPECT_NE(port, kDefaultPort);
    EXPECT_NE(port, 0);
    run_clients("plain_http", port);
    EXPECT_TRUE(logged(harness, "Requested signaling port 18296 is already in use, falling back "
                                "to a random port"));
    EXPECT_TRUE(logged(harness, "Signaling server running on 0.0.0.0:" + std::to_string(port)));
  }
  holder.release();
  Harness harness(kNoFlags);
  EXPECT_EQ(start_server(harness, kDefaultPort), kDefaultPort);
  run_clients("plain_http", kDefaultPort);
}

// The debug line of a message hides the ICE credentials; the room still relays them unchanged.
TEST(SignalingServer, LoggedMessagesHideIceCredentials) {
  Harness harness(kNoFlags);
  const std::uint16_t port = start_server(harness, 0);
  run_clients("ice_credentials", port);
  for (;;) {
    auto record = harness.wait_event("log://log", 10s);
    ASSERT_FALSE(record.is_null());
    const std::string message = record["message"].get<std::string>();
    EXPECT_EQ(message.find("x9cml"), std::string::npos) << message;
    EXPECT_EQ(message.find("F7gI"), std::string::npos) << message;
    if (message.find("Received msg in room secret-room: ") != std::string::npos) {
      EXPECT_NE(message.find(R"(a=ice-ufrag:<redacted>\r\na=ice-pwd:<redacted>\r\n)"),
                std::string::npos)
          << message;
      break;
    }
  }
}

// The session logs the harness wrote anywhere in its data folder, by path.
std::vector<std::filesystem::path> session_logs(const Harness& harness) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(harness.dir())) {
    if (entry.path().filename().string().starts_with("webrtc_debug_log_")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each case in a harness of its own: two saves within one second share a name.
TEST(WebRtcLogSaving, LinesAsPrettyArrayUnderTheSessionAndTime) {
  struct Case {
    std::vector<std::string> lines;
    std::string text;
  };

  const Case cases[] = {
      {{"[WS] 信令服务器连接成功", R"(a "quoted" \ line)"},
       "[\n  \"[WS] 信令服务器连接成功\",\n  \"a \\\"quoted\\\" \\\\ line\"\n]"},
      {{}, "[]"},
  };
  for (const auto& c : cases) {
    Harness harness(kNoFlags);
    auto answer = harness.call("auto_save_webrtc_log", {{"logs", c.lines}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_TRUE(answer["result"].is_null()) << answer.dump();
    auto files = session_logs(harness);
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_TRUE(std::regex_match(
        name, std::regex(R"(webrtc_debug_log_qz-\d{8}_\d{6}_\d{3}-pid\d+_\d{8}_\d{6}\.json)")))
        << name;
    EXPECT_EQ(files[0].parent_path().filename(), "logs");
    EXPECT_EQ(file_text(files[0]), c.text);
    EXPECT_TRUE(logged(harness, "] Auto-saved WebRTC log to " + files[0].string()));
  }
}

constexpr char kHealth[] = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Each malformed request is answered with its status, the cross-origin headers and a close;
// the server answers the next client as before.
TEST(SignalingServer, MalformedRequestsAreRefusedThenClosed) {
  Harness harness(kNoFlags);
  const std::uint16_t port = start_server(harness, 0);
  for (const auto& c : velmora::testing::malformed_requests("/health")) {
    SCOPED_TRACE(c.name);
    auto answer = velmora::testing::raw_http_exchange("127.0.0.1", port, c.request);
    EXPECT_EQ(answer.status, c.status) << answer.text.substr(0, 200);
    EXPECT_TRUE(answer.closed);
    EXPECT_NE(answer.text.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
  }
  EXPECT_EQ(
      velmora::testing::raw_http_exchange(
          "127.0.0.1", port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
          .status,
      200);
}

TEST(SignalingServer, ConnectionsAreCappedPerPeerAndInAll) {
  Harness harness(kNoFlags);
  const std::uint16_t port = start_server(harness, 0);
  EXPECT_EQ(velmora::testing::connection_cap_failure(port, kHealth, "\r\n\r\nOK",
                                                     kMaxSignalingConnectionsPerPeer,
                                                     kMaxSignalingConnections),
            "");
}

class SignalingRooms : public ::testing::TestWithParam<const char*> {};

TEST_P(SignalingRooms, Scenario) {
  Harness harness(kNoFlags);
  const std::uint16_t port = start_server(harness, 0);
  ASSERT_NE(port, 0);
  run_clients(GetParam(), port);
}

INSTANTIATE_TEST_SUITE_P(Clients,
                         SignalingRooms,
                         ::testing::Values("plain_http",
                                           "echo_and_rooms",
                                           "late_joiner",
                                           "binary_ignored",
                                           "slow_member",
                                           "long_room_id"));

}  // namespace
}  // namespace velmora::signaling
