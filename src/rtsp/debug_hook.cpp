// The developer's debug report hook over one plain HTTP POST, written by Beast's serializer.
#include "rtsp/debug_hook.h"

#include <chrono>
#include <sstream>
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/utf8.h"
#include "records/app_paths.h"
#include "records/json/writer.h"
#include "rtsp/host.h"

namespace velmora::rtsp {

namespace {

struct DebugSettings {
  std::string server_url;
  std::string session_id;
};

std::optional<DebugSettings> read_settings(const std::filesystem::path& file) {
  auto text = paths::read_file(file);
  if (!text || !base::is_valid_utf8(*text)) {
    return std::nullopt;
  }
  std::optional<std::string> url;
  std::optional<std::string> session;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    auto value_of = [line](std::string_view key) -> std::optional<std::string> {
      if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
        return std::string(base::trim_unicode_space(line.substr(key.size() + 1)));
      }
      return std::nullopt;
    };
    // The last line of a key wins.
    if (auto v = value_of("DEBUG_SERVER_URL")) {
      url = std::move(v);
    } else if (auto s = value_of("DEBUG_SESSION_ID")) {
      session = std::move(s);
    }
  }
  if (!url || !session) {
    return std::nullopt;
  }
  return DebugSettings{std::move(*url), std::move(*session)};
}

// Connects to "host", "host:port", "[v6]" or "[v6]:port" (port 80 by default); -1 on failure.
int connect_to(const std::string& authority) {
  std::string host = authority;
  std::string port = "80";
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string::npos) {
      return -1;
    }
    if (close + 1 < host.size() && host[close + 1] == ':') {
      port = host.substr(close + 2);
    }
    host = host.substr(1, close - 1);
  } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
    port = host.substr(colon + 1);
    host.resize(colon);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
    return -1;
  }
  int fd = -1;
  for (addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd >= 0 && ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// "POST <path> HTTP/1.1" with Host, Content-Type, Content-Length and "Connection: close", in
// that order, then the body.
std::string post_text(const std::string& host, const std::string& path, std::string body) {
  namespace http = boost::beast::http;
  http::request<http::string_body> request{http::verb::post, path, 11};
  request.set(http::field::host, host);
  request.set(http::field::content_type, "application/json");
  request.content_length(body.size());
  request.set(http::field::connection, "close");
  request.body() = std::move(body);
  std::ostringstream out;
  out << request;
  return std::move(out).str();
}

std::uint64_t system_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

std::optional<std::filesystem::path> debug_settings_path(const std::filesystem::path& project_dir) {
  std::filesystem::path dir = project_dir.lexically_normal();
  if (dir.has_relative_path() && !dir.has_filename()) {
    dir = dir.parent_path();  // a trailing separator
  }
  if (!dir.has_relative_path()) {
    return std::nullopt;  // empty, or the root itself
  }
  return dir.parent_path() / ".dbg" / "windows-rtsp-lag.env";
}

void send_debug_report(std::string_view run_id,
                       std::string_view hypothesis_id,
                       std::string_view location,
                       std::string_view message,
                       const json::Value& data) {
  auto file = debug_settings_path(build_project_dir());
  if (!file) {
    return;
  }
  send_debug_report_with(*file, system_now_ms, run_id, hypothesis_id, location, message, data);
}

void send_debug_report_with(const std::filesystem::path& settings_file,
                            const std::function<std::uint64_t()>& now_ms,
                            std::string_view run_id,
                            std::string_view hypothesis_id,
                            std::string_view location,
                            std::string_view message,
                            const json::Value& data) {
  auto settings = read_settings(settings_file);
  constexpr std::string_view kScheme = "http://";
  if (!settings || !settings->server_url.starts_with(kScheme)) {
    return;
  }
  const std::string rest = settings->server_url.substr(kScheme.size());
  const auto slash = rest.find('/');
  const std::string host = rest.substr(0, slash);
  const std::string path = slash == std::string::npos ? "/event" : "/" + rest.substr(slash + 1);
  // Value objects keep their keys in ascending order: the members come out alphabetically.
  json::Value report = json::Value::object();
  report["data"] = data;
  report["hypothesisId"] = std::string(hypothesis_id);
  report["location"] = std::string(location);
  report["message"] = std::string(message);
  report["runId"] = std::string(run_id);
  report["sessionId"] = settings->session_id;
  report["ts"] = now_ms();
  json::Writer writer(json::Layout::compact);
  writer.value(report);
  const std::string body = writer.take();
  const int fd = connect_to(host);
  if (fd < 0) {
    return;
  }
  const std::string request = post_text(host, path, body);
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      break;  // a write failure is ignored
    }
    sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace velmora::rtsp
