// The media library through the harness, run by webdav_netns.sh inside a namespace of its own
// with avahi-daemon: commands, files, events, printed lines, logs, tray, curl, avahi-browse,
// UDP discovery and litmus.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/base64.h"
#include "local_servers/media_library/media_harness.h"
#include "local_servers/webdav/litmus_summary.h"
#include "support/await_state.h"
#include "support/footprint.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using json::Value;

const Value kNotScanned = {
    {"videos", 0}, {"music", 0}, {"images", 0}, {"documents", 0}, {"total_size", "未扫描"}};

Value start_args(const fs::path& root,
                 int port,
                 Value username = nullptr,
                 Value password = nullptr) {
  return {{"path", root.string()}, {"port", port}, {"username", username}, {"password", password}};
}

std::string url(int port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

fs::path settings_file(const fs::path& data) {
  return data / ".velmoracast" / "media_server.json";
}

Value saved_settings(const fs::path& data) {
  auto parsed = json::parse(MediaHarness::read(settings_file(data)));
  return parsed ? *parsed : Value();
}

// The tray entry `id` as the headless shell holds it.
Value tray_entry(MediaHarness& h, const std::string& id) {
  auto state = h.call("__harness_shell_state");
  for (const auto& entry : state["result"]["tray_menu"]) {
    if (entry["id"] == id) {
      return entry;
    }
  }
  return {};
}

// The first pixel of the icon the tray was set to last.
Value last_tray_icon_pixel(MediaHarness& h) {
  Value pixel;
  const Value calls = h.call("__harness_shell_log");
  for (const auto& call : calls["result"]) {
    if (call["op"] == "set_tray_icon") {
      pixel = call["first_pixel"];
    }
  }
  return pixel;
}

// The stopped icon's pixel made from the shipped icon's: 80 above luminance 230, else 220.
Value grey_of(const Value& pixel) {
  const double luminance = 0.299 * pixel[0].get<double>() + 0.587 * pixel[1].get<double>() +
                           0.114 * pixel[2].get<double>();
  const int grey = luminance > 230 ? 80 : 220;
  return {grey, grey, grey, pixel[3]};
}

// The avahi-browse lines that resolve the media library's record.
std::vector<std::string> media_records() {
  auto out = run_output({"avahi-browse", "-rptk", "_webdav._tcp"});
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    auto end = out.find('\n', at);
    auto line = out.substr(at, end - at);
    if (line.starts_with("=;") && line.find(";VelmoraCast_Media;") != std::string::npos) {
      lines.push_back(line);
    }
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

// Peers keep a record for a second after its goodbye (RFC 6762, 10.1), the daemon's own browser
// too: true once a browse no longer shows it.
bool media_records_withdrawn() {
  return await_state([] { return media_records().empty(); }, kStateLimit,
                     std::chrono::milliseconds(200));
}

// A socket holding `port`, for the bind failures.
class HeldPort {
public:
  HeldPort(int type, int port) : fd_(::socket(AF_INET, type, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             (type != SOCK_STREAM || ::listen(fd_, 4) == 0);
  }

  ~HeldPort() { ::close(fd_); }

  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  bool bound() const { return bound_; }

  int fd() const { return fd_; }

private:
  int fd_;
  bool bound_ = false;
};

// One discovery request to 127.0.0.1:8296 and the reply, or "" after five seconds.
std::string discover_media(const std::string& request) {
  HeldPort client(SOCK_DGRAM, 0);
  timeval limit{5, 0};
  ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(8296);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(client.fd(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
           sizeof to);
  char reply[2048];
  auto n = ::recv(client.fd(), reply, sizeof reply, 0);
  return n > 0 ? std::string(reply, static_cast<std::size_t>(n)) : std::string();
}

class MediaLibraryTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("VELMORA_NETNS") == nullptr) {
      GTEST_SKIP() << "runs inside tests/integration/webdav_netns.sh";
    }
    fs::create_directories(root_.path());
  }

  TempFolder root_;
};

TEST_F(MediaLibraryTest, StartAndStopTwiceKeepStateFileTrayEventsRecordAndLinesInStep) {
  MediaHarness h;
  EXPECT_EQ(h.text("check_media_server_status"), "null");

  auto started = h.call("start_media_server", start_args(root_.path(), 8296));
  ASSERT_EQ(started["ok"], true) << json::write_compact(started);
  EXPECT_EQ(started["result"], kNotScanned);
  ASSERT_TRUE(h.await_event("media-server-status"));
  EXPECT_EQ(h.text("start_media_server", start_args(root_.path(), 8297)),
            "error: Server is already running");

  auto status = h.call("check_media_server_status")["result"];
  EXPECT_EQ(status, (Value{{"path", root_.path().string()},
                           {"port", 8296},
                           {"username", nullptr},
                           {"password", nullptr},
                           {"stats", kNotScanned},
                           {"auto_start", true}}));

  struct stat info {};

  ASSERT_EQ(::stat(settings_file(h.dir()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_EQ(saved_settings(h.dir())["auto_start"], true);

  auto toggle = tray_entry(h, "tray_toggle_media");
  EXPECT_EQ(toggle["checked"], true);
  EXPECT_EQ(toggle["text"], "停止媒体服务");
  auto address = tray_entry(h, "tray_media_addr_value");
  EXPECT_EQ(address["text"], "http://10.77.0.1:8296");
  EXPECT_EQ(address["enabled"], false);
  const Value running_icon = last_tray_icon_pixel(h);
  ASSERT_EQ(running_icon.size(), 4u);

  auto records = media_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].starts_with(
      "=;vwd0;IPv4;VelmoraCast_Media;_webdav._tcp;local;VelmoraCast_Media.local;10.77.0.1;8296;"))
      << records[0];
  for (const char* txt : {"\"device_type=pc\"", "\"service_role=share\"", "\"platform=windows\""}) {
    EXPECT_NE(records[0].find(txt), std::string::npos) << records[0];
  }

  auto reply = json::parse(discover_media(R"({"type": 1})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["data"]["service_role"], "share");

  EXPECT_EQ(curl({"-X", "PROPFIND", "-H", "Depth: 0", url(8296, "/")}).status, 207);

  EXPECT_EQ(h.text("stop_media_server"), "null");
  EXPECT_EQ(h.text("stop_media_server"), "null");
  EXPECT_EQ(h.text("check_media_server_status"), "null");
  ASSERT_TRUE(h.await_event("media-server-status"));
  ASSERT_TRUE(h.await_event("media-server-status"));
  EXPECT_EQ(h.events("media-server-status"), (std::vector<Value>{true, false, false}));
  auto saved = saved_settings(h.dir());
  EXPECT_EQ(saved["auto_start"], false);
  EXPECT_EQ(saved["port"], 8296);

  toggle = tray_entry(h, "tray_toggle_media");
  EXPECT_EQ(toggle["checked"], false);
  EXPECT_EQ(toggle["text"], "启动媒体服务");
  EXPECT_EQ(tray_entry(h, "tray_media_addr_value")["text"], "(未运行)");
  EXPECT_EQ(last_tray_icon_pixel(h), grey_of(running_icon));
  EXPECT_NE(last_tray_icon_pixel(h), running_icon);
  EXPECT_TRUE(media_records_withdrawn());
  // The stop answers once the serve task has closed its listener and written its last line.
  ASSERT_EQ(h.printed_count("WebDAV server stopped\n"), 1U);
  EXPECT_EQ(curl({url(8296, "/")}).status, 0);  // nothing listens

  auto printed = h.printed();
  for (const char* line : {"WebDAV server listening on 0.0.0.0:8296\n",
                           "Starting WebDAV server on 0.0.0.0:8296\n", "WebDAV server stopped\n"}) {
    EXPECT_NE(printed.find(line), std::string::npos) << line << printed;
  }
}

TEST_F(MediaLibraryTest, BindFailuresOfTcpStopTheStartAndOfUdpOnlyTheResponder) {
  MediaHarness h;
  {
    HeldPort tcp(SOCK_STREAM, 18300);
    ASSERT_TRUE(tcp.bound());
    EXPECT_EQ(h.text("start_media_server", start_args(root_.path(), 18300)),
              "error: Failed to bind port 18300: Address already in use (os error 98)");
    EXPECT_EQ(h.text("check_media_server_status"), "null");
    EXPECT_FALSE(fs::exists(settings_file(h.dir())));
  }
  HeldPort udp(SOCK_DGRAM, 8296);
  ASSERT_TRUE(udp.bound());
  auto started = h.call("start_media_server", start_args(root_.path(), 18300));
  ASSERT_EQ(started["ok"], true) << json::write_compact(started);
  EXPECT_NE(h.printed().find("Failed to bind UDP port 8296: "), std::string::npos) << h.printed();
  EXPECT_EQ(curl({"-X", "PROPFIND", "-H", "Depth: 1", url(18300, "/")}).status, 207);
  EXPECT_NE(h.text("check_media_server_status"), "null");
  EXPECT_EQ(h.text("stop_media_server"), "null");
}

TEST_F(MediaLibraryTest, TwoStartsAtOnceStartOneServer) {
  MediaHarness h;
  // Different ports: without the start guard both would bind, the later replacing the first.
  int first = h.send("start_media_server", start_args(root_.path(), 18308));
  int second = h.send("start_media_server", start_args(root_.path(), 18309));
  auto a = h.answer(first);
  auto b = h.answer(second);
  ASSERT_NE(a["ok"], b["ok"]) << json::write_compact(a) << json::write_compact(b);
  const auto& refused = a["ok"] == true ? b : a;
  EXPECT_EQ(refused["error"], "Server is already running");
  const int running = a["ok"] == true ? 18308 : 18309;
  const int other = a["ok"] == true ? 18309 : 18308;
  EXPECT_EQ(curl({"-X", "PROPFIND", "-H", "Depth: 0", url(running, "/")}).status, 207);
  EXPECT_EQ(curl({url(other, "/")}).status, 0);
  EXPECT_EQ(h.call("check_media_server_status")["result"]["port"], running);
  EXPECT_EQ(h.text("stop_media_server"), "null");
}

// The layer in front of the handler: hosts other than this server's names get 421, foreign
// origins 403, and paths that climb out of the folder 403, "/ov_files" rewrite included.
TEST_F(MediaLibraryTest, HostOriginAndTraversalAreRefusedBeforeTheFolder) {
  std::ofstream(root_.path() / "a.txt") << "alpha";
  MediaHarness h;
  ASSERT_EQ(h.call("start_media_server", start_args(root_.path(), 18310))["ok"], true);

  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-H", "Host: VelmoraCast_Media.local:18310"}, 200},
      {{"-H", "Host: localhost:18310"}, 200},
      {{"-H", "Host: attacker.example:18310"}, 421},
      {{"-H", "Origin: http://attacker.example"}, 403},
      {{"-H", "Origin: null"}, 403},
  };

  for (const auto& c : cases) {
    auto args = c.args;
    args.push_back(url(18310, "/a.txt"));
    EXPECT_EQ(curl(args).status, c.status) << c.args.back();
  }
  for (const char* path : {"/../a.txt", "/ov_files/../a.txt", "/%2e%2e/a.txt", "/a.txt%00"}) {
    EXPECT_EQ(curl({"--path-as-is", url(18310, path)}).status, 403) << path;
  }
  EXPECT_EQ(h.text("stop_media_server"), "null");
}

TEST_F(MediaLibraryTest, UnwritableSettingsArePrintedAndTheServerRunsAnyway) {
  // A file where the settings folder belongs: neither save can create it.
  MediaHarness h(
      [](const fs::path& data) { std::ofstream(data / ".velmoracast") << "in the way"; });
  auto started = h.call("start_media_server", start_args(root_.path(), 18311));
  ASSERT_EQ(started["ok"], true) << json::write_compact(started);
  EXPECT_EQ(curl({"-X", "PROPFIND", "-H", "Depth: 0", url(18311, "/")}).status, 207);
  EXPECT_EQ(h.text("stop_media_server"), "null");
  auto printed = h.printed();
  EXPECT_NE(printed.find("Failed to save config: "), std::string::npos) << printed;
  EXPECT_NE(printed.find("Failed to update config: "), std::string::npos) << printed;
}

// Without a reachable mDNS daemon the start fails with the daemon's text and stops what it had
// started: status, the port and the next start all say that nothing runs.
TEST_F(MediaLibraryTest, NoMdnsDaemonFailsTheStartAndLeavesNothingRunning) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velmora_bus", 1);
  MediaHarness h;
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(h.text("start_media_server", start_args(root_.path(), 18312)),
              "error: Daemon not running");
    EXPECT_EQ(h.text("check_media_server_status"), "null");
    // The answer comes once the listener and the UDP responder are closed again.
    EXPECT_EQ(curl({"-X", "PROPFIND", "-H", "Depth: 0", url(18312, "/")}).status, 0);
    EXPECT_TRUE(HeldPort(SOCK_DGRAM, 8296).bound());
  }
  EXPECT_TRUE(h.events("media-server-status").empty());
  EXPECT_FALSE(fs::exists(settings_file(h.dir())));
  auto printed = h.printed();
  EXPECT_NE(printed.find("WebDAV server stopped\n"), std::string::npos) << printed;
  EXPECT_EQ(h.text("stop_media_server"), "null");
}

TEST_F(MediaLibraryTest, CredentialsAreDemandedOnlyWhenBothAreGivenAndNeverLogged) {
  std::ofstream(root_.path() / "a.txt") << "alpha";
  MediaHarness h;
  const std::string good = "Authorization: Basic " + base::base64_encode("alice:s3cret pass");
  const std::string wrong = "Authorization: Basic " + base::base64_encode("alice:guess");
  auto started =
      h.call("start_media_server", start_args(root_.path(), 18302, "alice", "s3cret pass"));
  ASSERT_EQ(started["ok"], true) << json::write_compact(started);

  struct Case {
    std::vector<std::string> args;
    int status;
    const char* reason;  // of the warning, when refused
  } cases[] = {
      {{}, 401, "missing_authorization_header"},
      {{"-H", wrong}, 401, "credentials_mismatch"},
      {{"-H", "Authorization: Basic " + base::base64_encode("alice")},
       401,
       "missing_authorization_header"},
      {{"-H", "Authorization: Basic %%%%"}, 401, "missing_authorization_header"},
      {{"-H", "Authorization: Basic " + base::base64_encode("\xff:s3cret pass")},
       401,
       "missing_authorization_header"},
      {{"-H", "Authorization: Digest abc"}, 401, "missing_authorization_header"},
      {{"-H", "Authorization: BASIC  " + base::base64_encode("alice:s3cret pass")}, 200, nullptr},
      {{"-H", good}, 200, nullptr},
  };

  for (const auto& c : cases) {
    auto args = c.args;
    args.push_back(url(18302, "/a.txt"));
    auto answer = curl(args);
    EXPECT_EQ(answer.status, c.status) << (c.args.empty() ? "" : c.args.back());
    if (c.status == 401) {
      EXPECT_EQ(answer.header("WWW-Authenticate"), "Basic realm=\"VelmoraCast\"");
      EXPECT_EQ(answer.body, "");
    } else {
      EXPECT_EQ(answer.body, "alpha");
    }
  }

  // OPTIONS never needs credentials and carries compliance class 1 only.
  auto options = curl({"-X", "OPTIONS", url(18302, "/a.txt")});
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(
      options.header("Access-Control-Allow-Methods"),
      "GET,POST,PUT,DELETE,OPTIONS,HEAD,PATCH,PROPFIND,PROPPATCH,MKCOL,COPY,MOVE,LOCK,UNLOCK");
  EXPECT_EQ(options.header("DAV"), "1");

  struct DepthCase {
    std::vector<std::string> depth;
    int status;
  } depths[] = {{{}, 403}, {{"-H", "Depth: infinity"}, 403}, {{"-H", "Depth: 1"}, 207}};

  for (const auto& c : depths) {
    std::vector<std::string> args{"-X", "PROPFIND", "-H", good};
    args.insert(args.end(), c.depth.begin(), c.depth.end());
    args.push_back(url(18302, "/"));
    auto answer = curl(args);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(answer.body, "<D:propfind-finite-depth/>");
    }
  }

  auto logs = h.log_text();
  for (const char* line :
       {"[WebDAV][Request] method=GET path=/a.txt content_length=unknown auth_header_present=false",
        "[WebDAV][Auth] Unauthorized request: method=GET path=/a.txt "
        "reason=missing_authorization_header",
        "[WebDAV][Auth] Unauthorized request: method=GET path=/a.txt reason=credentials_mismatch",
        "[WebDAV][Response] method=GET path=/a.txt status=200 OK elapsed_ms="}) {
    EXPECT_NE(logs.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(logs.find("s3cret"), std::string::npos);
  EXPECT_EQ(logs.find(base::base64_encode("alice:s3cret pass")), std::string::npos);

  // Only one of the two given: served openly.
  EXPECT_EQ(h.text("stop_media_server"), "null");
  started = h.call("start_media_server", start_args(root_.path(), 18302, "alice", nullptr));
  ASSERT_EQ(started["ok"], true) << json::write_compact(started);
  EXPECT_EQ(curl({url(18302, "/a.txt")}).status, 200);
  EXPECT_EQ(h.text("stop_media_server"), "null");
}

TEST_F(MediaLibraryTest, OvFilesPrefixesAreRemovedBeforeServing) {
  std::ofstream(root_.path() / "movie.mp4") << "movie";
  std::ofstream(root_.path() / "a.mp4") << "a";
  std::ofstream(root_.path() / "xa.mp4") << "xa";
  MediaHarness h;
  ASSERT_EQ(h.call("start_media_server", start_args(root_.path(), 18303))["ok"], true);

  struct Case {
    const char* path;
    const char* body;
  } cases[] = {
      {"/ov_files/movie.mp4", "movie"},
      {"/ov_files/ov_files/a.mp4?t=1", "a"},
      {"/ov_filesxa.mp4", "xa"},  // nine bytes, not a segment
      {"/movie.mp4", "movie"},
  };

  for (const auto& c : cases) {
    auto answer = curl({url(18303, c.path)});
    EXPECT_EQ(answer.status, 200) << c.path;
    EXPECT_EQ(answer.body, c.body) << c.path;
  }
  auto root = curl({"-X", "PROPFIND", "-H", "Depth: 1", url(18303, "/ov_files")});
  EXPECT_EQ(root.status, 207);
  EXPECT_NE(root.body.find("movie.mp4"), std::string::npos);
  EXPECT_NE(
      h.log_text().find(
          "[WebDAV][Request] rewritten_path original=/ov_files/movie.mp4 effective=/movie.mp4"),
      std::string::npos);
  EXPECT_EQ(h.text("stop_media_server"), "null");
}

TEST_F(MediaLibraryTest, InboxUploadsGetFreeNamesRecordsAndEventsOthersNot) {
  fs::create_directories(root_.path() / "VelmoraCast_Files");
  fs::create_directories(root_.path() / "other");
  MediaHarness h;
  ASSERT_EQ(h.call("start_media_server", start_args(root_.path(), 18304, "bob", "pw"))["ok"], true);
  const std::string auth = "Authorization: Basic " + base::base64_encode("bob:pw");

  struct Case {
    const char* path;
    const char* body;
    int status;
    bool recorded;
  } cases[] = {
      {"/VelmoraCast_Files/a.txt", "one", 201, true},
      {"/VelmoraCast_Files/a.txt", "two", 201, true},  // kept beside the first
      {"/other/a.txt", "three", 201, false},
      {"/missing/a.txt", "four", 409, false},
      {"/VelmoraCast_Messages/m.txt", "five", 409, false},  // no such folder here
  };

  for (const auto& c : cases) {
    auto answer =
        curl({"-X", "PUT", "-H", auth, "-H", "x-qzc-sender-ip: 10.77.0.9", "-H",
              "x-qzc-device-name: Study PC", "--data-binary", c.body, url(18304, c.path)});
    EXPECT_EQ(answer.status, c.status) << c.path << " " << c.body;
  }
  EXPECT_EQ(MediaHarness::read(root_.path() / "VelmoraCast_Files" / "a.txt"), "one");
  EXPECT_EQ(MediaHarness::read(root_.path() / "VelmoraCast_Files" / "a (1).txt"), "two");
  EXPECT_EQ(MediaHarness::read(root_.path() / "other" / "a.txt"), "three");

  auto first = h.await_event("file-transfer-incoming-received");
  auto second = h.await_event("file-transfer-incoming-received");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(h.events("file-transfer-incoming-received").size(), 2u);
  EXPECT_EQ(first->payload["remotePath"], "/VelmoraCast_Files/a.txt");
  EXPECT_EQ(second->payload["remotePath"], "/VelmoraCast_Files/a (1).txt");
  EXPECT_EQ(second->payload["fileName"], "a (1).txt");
  EXPECT_EQ(second->payload["fileSize"], 3);
  EXPECT_EQ(second->payload["targetDirectory"], "/VelmoraCast_Files");
  EXPECT_EQ(second->payload["targetServiceRole"], "share");
  EXPECT_EQ(second->payload["username"], "bob");
  EXPECT_EQ(second->payload["fromIp"], "10.77.0.9");
  EXPECT_EQ(second->payload["fromDeviceName"], "Study PC");
  EXPECT_EQ(second->payload["fromDeviceId"], nullptr);

  auto stored = json::parse(MediaHarness::read(h.dir() / "tv.zuno.velmora.cast.pc" /
                                               "file-transfer" / "incoming_records.json"));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ((*stored)[1]["id"], second->payload["id"]);

  auto logs = h.log_text();
  for (const char* line : {"[WebDAV][PUT] duplicate incoming path renamed "
                           "original=/VelmoraCast_Files/a.txt target=/VelmoraCast_Files/a (1).txt",
                           "[WebDAV][PUT] path=/VelmoraCast_Files/a.txt content_length=3 "
                           "disk_size=Some(3) status=201 Created elapsed_ms=",
                           "[WebDAV][PUT] path=/missing/a.txt content_length=4 disk_size=None "
                           "status=409 Conflict elapsed_ms="}) {
    EXPECT_NE(logs.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(h.text("stop_media_server"), "null");
}

TEST_F(MediaLibraryTest, SavedSettingsStartTheServerOnlyWithAutoStart) {
  struct Case {
    const char* name;
    const char* auto_start;  // the member's text, or null to leave it out
    bool starts;
  } cases[] = {{"on", "true", true}, {"off", "false", false}, {"missing", nullptr, false}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(root_.path() / "a.txt") << "alpha";
    MediaHarness h([&](const fs::path& data) {
      fs::create_directories(data / ".velmoracast");
      std::string text = "{\n  \"path\": \"" + root_.path().string() +
                         "\",\n  \"port\": 18305,\n  \"username\": \"bob\",\n  \"password\": "
                         "\"clear pw\",\n  \"stats\": {\"videos\": 0, \"music\": 0, \"images\": "
                         "0, \"documents\": 0, \"total_size\": \"未扫描\"}";
      if (c.auto_start != nullptr) {
        text += std::string(",\n  \"auto_start\": ") + c.auto_start;
      }
      std::ofstream(settings_file(data)) << text << "\n}";
    });
    if (c.starts) {
      auto event = h.await_event("media-server-status");
      ASSERT_TRUE(event);
      EXPECT_EQ(event->payload, true);
      EXPECT_NE(h.printed().find("[MediaServer] Auto-starting service...\n"), std::string::npos);
      auto status = h.call("check_media_server_status")["result"];
      EXPECT_EQ(status["username"], "bob");
      EXPECT_EQ(status["password"], "clear pw");
      EXPECT_EQ(curl({url(18305, "/a.txt")}).status, 401);
      EXPECT_EQ(curl({"-u", "bob:clear pw", url(18305, "/a.txt")}).status, 200);
      // Saved again with the password sealed.
      auto saved = saved_settings(h.dir());
      EXPECT_EQ(saved["auto_start"], true);
      EXPECT_TRUE(saved["password"].is_string());
      EXPECT_NE(saved["password"], "clear pw");
      EXPECT_EQ(h.text("stop_media_server"), "null");
    } else {
      EXPECT_EQ(h.text("check_media_server_status"), "null");
      EXPECT_EQ(h.printed().find("[MediaServer] Auto-starting service..."), std::string::npos);
      EXPECT_EQ(curl({url(18305, "/a.txt")}).status, 0);
    }
  }
}

TEST_F(MediaLibraryTest, TrayToggleOpensTheScreenWithoutSettingsElseStartsAndStops) {
  MediaHarness h;
  EXPECT_EQ(h.text("__harness_menu_click", {{"id", "tray_toggle_media"}}), "null");
  auto navigate = h.await_event("navigate-to");
  ASSERT_TRUE(navigate);
  EXPECT_EQ(navigate->payload, "media-library");
  EXPECT_EQ(h.text("check_media_server_status"), "null");

  ASSERT_EQ(h.call("start_media_server", start_args(root_.path(), 18307))["ok"], true);
  EXPECT_EQ(h.text("stop_media_server"), "null");
  ASSERT_TRUE(h.await_event("media-server-status"));
  ASSERT_TRUE(h.await_event("media-server-status"));

  EXPECT_EQ(h.text("__harness_menu_click", {{"id", "tray_toggle_media"}}), "null");
  auto on = h.await_event("media-server-status");
  ASSERT_TRUE(on);
  EXPECT_EQ(on->payload, true);
  EXPECT_EQ(curl({"-X", "PROPFIND", "-H", "Depth: 0", url(18307, "/")}).status, 207);
  EXPECT_EQ(tray_entry(h, "tray_toggle_media")["checked"], true);

  EXPECT_EQ(h.text("__harness_menu_click", {{"id", "tray_toggle_media"}}), "null");
  auto off = h.await_event("media-server-status");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->payload, false);
  EXPECT_EQ(h.text("check_media_server_status"), "null");
}

TEST_F(MediaLibraryTest, ScanAnswersThePlaceholderForAnyPath) {
  MediaHarness h;
  for (const std::string& path : {root_.path().string(), std::string("/no/such/folder"),
                                  std::string(""), std::string("/etc/hostname")}) {
    auto answer = h.call("scan_media_folder", {{"path", path}});
    EXPECT_EQ(answer["result"], kNotScanned) << path;
  }

  struct Case {
    Value port;
  } mistyped[] = {{70000}, {"8296"}, {-1}};

  for (const auto& c : mistyped) {
    Value args = start_args(root_.path(), 0);
    args["port"] = c.port;
    auto answer = h.call("start_media_server", args);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_NE(answer["error"].get<std::string>().find("port"), std::string::npos);
  }
  EXPECT_EQ(h.text("check_media_server_status"), "null");
}

// Each stop answers once the serve task and the responder have ended and written their last
// lines, so the next start binds both ports again; then the footprint settles.
Footprint settled_after_stops(MediaHarness& h, std::size_t stops, const Footprint& wanted) {
  EXPECT_EQ(h.printed_count("WebDAV server stopped\n"), stops);
  EXPECT_EQ(h.printed_count("UDP Discovery Responder stopped\n"), stops);
  EXPECT_EQ(h.printed_count("Failed to bind UDP port"), 0U) << h.printed();
  return settled_footprint(h.pid(), wanted);
}

TEST_F(MediaLibraryTest, AHundredStartsAndStopsLeaveNoDescriptorsOrThreadsBehind) {
  MediaHarness h;
  const Footprint idle = footprint(h.pid());
  // One cycle first: what the first start makes once for the process (pools, loggers) stays.
  ASSERT_EQ(h.call("start_media_server", start_args(root_.path(), 18314))["ok"], true);
  EXPECT_EQ(h.text("stop_media_server"), "null");
  const Footprint before = settled_after_stops(h, 1, idle);
  constexpr int kCycles = 100;
  for (int i = 0; i < kCycles; ++i) {
    auto started = h.call("start_media_server", start_args(root_.path(), 18314));
    ASSERT_EQ(started["ok"], true) << i << " " << json::write_compact(started);
    ASSERT_EQ(h.text("stop_media_server"), "null");
  }
  const Footprint after = settled_after_stops(h, kCycles + 1, before);
  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_EQ(after.threads, before.threads);
  std::cout << "media library, " << kCycles << " start/stop cycles: descriptors "
            << before.descriptors << " -> " << after.descriptors << ", threads " << before.threads
            << " -> " << after.threads << ", resident " << before.rss_kib << " -> " << after.rss_kib
            << " KiB\n";
}

// litmus with credentials: every failure must be one the server means (no locking).
TEST_F(MediaLibraryTest, LitmusPassesButForLocking) {
  MediaHarness h;
  ASSERT_EQ(h.call("start_media_server", start_args(root_.path(), 18306, "lit", "mus"))["ok"],
            true);
  // litmus writes its debug files into the current folder.
  TempFolder work;
  auto out = run_output({"sh", "-c", "cd \"$1\" && exec litmus -k \"$2\" lit mus", "sh",
                         work.path().string(), url(18306, "/")},
                        std::chrono::seconds(240));
  const webdav::testing::LitmusSummary result = webdav::testing::parse_litmus(out);
  const int run = result.run;
  const int passed = result.passed;
  EXPECT_GT(run, 0) << out;
  std::vector<std::string> failed;
  for (const std::string& entry : result.failed) {
    failed.push_back(entry);
  }
  for (const auto& name : failed) {
    const bool expected = name.starts_with("locks/");
    EXPECT_TRUE(expected) << "litmus test " << name << " failed:\n" << out;
  }
  std::cout << "litmus on the media library: " << passed << " of " << run << " passed; failed:";
  for (const auto& name : failed) {
    std::cout << " " << name;
  }
  std::cout << "\n";
  EXPECT_EQ(h.text("stop_media_server"), "null");
}

}  // namespace
}  // namespace velmora::testing
