#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fakes/loopback_listener.h"
#include "fakes/temp_folder.h"
#include "rtsp/debug_hook.h"

namespace velmora::rtsp {
namespace {

// The request a connection that is already queued on the listener carries; empty when nobody
// connected. The hook writes and closes before it returns, so nothing here waits for it.
std::string take_request(int listener) {
  pollfd pfd{listener, POLLIN, 0};
  if (::poll(&pfd, 1, 0) != 1) {
    return {};
  }
  int conn = ::accept(listener, nullptr, nullptr);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(conn, buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(conn);
  return out;
}

class DebugHookTest : public ::testing::Test {
protected:
  void SetUp() override { listener_ = velmora::testing::listen_on_loopback(); }

  void TearDown() override { ::close(listener_.fd); }

  std::string authority() const { return "127.0.0.1:" + std::to_string(listener_.port); }

  // Sends one report with `settings` as the file (none: no file) and answers what arrived.
  std::string send_with(const std::optional<std::string>& settings) {
    auto file = dir_.path() / ".dbg" / "windows-rtsp-lag.env";
    if (settings) {
      dir_.write(".dbg/windows-rtsp-lag.env", *settings);
    }
    json::Value data = json::Value::object();
    data["z"] = 1;
    data["a"] = "x";
    send_debug_report_with(
        file, [] { return 1234u; }, "pre-fix", "B", "loc", "msg", data);
    return take_request(listener_.fd);
  }

  velmora::testing::TempFolder dir_;
  velmora::testing::LoopbackListener listener_;
};

TEST_F(DebugHookTest, PostsTheExactRequest) {
  auto got = send_with("DEBUG_SERVER_URL=http://" + authority() + "\nDEBUG_SESSION_ID=sess\n");
  const std::string body = R"({"data":{"a":"x","z":1},"hypothesisId":"B","location":"loc",)"
                           R"("message":"msg","runId":"pre-fix","sessionId":"sess","ts":1234})";
  EXPECT_EQ(got, "POST /event HTTP/1.1\r\nHost: " + authority() +
                     "\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

TEST_F(DebugHookTest, SettingsAndAddressRules) {
  struct Case {
    const char* name;
    std::optional<std::string> settings;
    std::optional<std::string> request_line;  // none: nothing may arrive
    const char* session = "s";
  };

  const std::string url = "http://" + authority();
  const Case cases[] = {
      {"no settings file", std::nullopt, std::nullopt},
      {"url only", "DEBUG_SERVER_URL=" + url + "\n", std::nullopt},
      {"session only", "DEBUG_SESSION_ID=s\n", std::nullopt},
      {"secure scheme", "DEBUG_SERVER_URL=https://" + authority() + "\nDEBUG_SESSION_ID=s\n",
       std::nullopt},
      {"scheme in capitals", "DEBUG_SERVER_URL=HTTP://" + authority() + "\nDEBUG_SESSION_ID=s\n",
       std::nullopt},
      {"key not at the line start", " DEBUG_SERVER_URL=" + url + "\nDEBUG_SESSION_ID=s\n",
       std::nullopt},
      {"key in other case", "debug_server_url=" + url + "\nDEBUG_SESSION_ID=s\n", std::nullopt},
      {"not UTF-8", "DEBUG_SERVER_URL=" + url + "\nDEBUG_SESSION_ID=\xff\n", std::nullopt},
      {"no path", "DEBUG_SERVER_URL=" + url + "\nDEBUG_SESSION_ID=s\n", "POST /event HTTP/1.1"},
      {"trailing slash", "DEBUG_SERVER_URL=" + url + "/\nDEBUG_SESSION_ID=s\n", "POST / HTTP/1.1"},
      {"own path", "DEBUG_SERVER_URL=" + url + "/ingest/abc\nDEBUG_SESSION_ID=s\n",
       "POST /ingest/abc HTTP/1.1"},
      {"spaces and CR LF trimmed", "DEBUG_SERVER_URL=" + url + "/x  \r\nDEBUG_SESSION_ID= s2 \r\n",
       "POST /x HTTP/1.1", "s2"},
      {"last line wins",
       "DEBUG_SERVER_URL=http://127.0.0.1:1/a\nDEBUG_SESSION_ID=old\nDEBUG_SERVER_URL=" + url +
           "/b\nDEBUG_SESSION_ID=new",
       "POST /b HTTP/1.1", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    std::filesystem::remove_all(dir_.path() / ".dbg", ec);
    auto got = send_with(c.settings);
    if (!c.request_line) {
      EXPECT_EQ(got, "");
      continue;
    }
    EXPECT_EQ(got.substr(0, got.find("\r\n")), *c.request_line);
    EXPECT_NE(got.find(std::string(R"("sessionId":")") + c.session + "\""), std::string::npos)
        << got;
  }
}

TEST_F(DebugHookTest, ACollectorNotListeningIsNoFailure) {
  auto closed = velmora::testing::listen_on_loopback();
  const int port = closed.port;
  ::close(closed.fd);
  dir_.write(".dbg/windows-rtsp-lag.env", "DEBUG_SERVER_URL=http://127.0.0.1:" +
                                              std::to_string(port) + "\nDEBUG_SESSION_ID=s\n");
  send_debug_report_with(
      dir_.path() / ".dbg" / "windows-rtsp-lag.env", [] { return 0u; }, "r", "A", "l", "m",
      json::Value(nullptr));
}

TEST(DebugSettingsPathTest, BesideTheProjectFolder) {
  EXPECT_EQ(debug_settings_path("/src/velmora"), "/src/.dbg/windows-rtsp-lag.env");
  EXPECT_EQ(debug_settings_path("/src/velmora/"), "/src/.dbg/windows-rtsp-lag.env");
  EXPECT_EQ(debug_settings_path("/velmora"), "/.dbg/windows-rtsp-lag.env");
  EXPECT_EQ(debug_settings_path("/"), std::nullopt);
  EXPECT_EQ(debug_settings_path(""), std::nullopt);
}

}  // namespace
}  // namespace velmora::rtsp
