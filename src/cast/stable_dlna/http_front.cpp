// Only renderer paths reach the library: the segment and tail are checked byte by byte before
// anything is forwarded, because the library listens on loopback only and trusts its callers.
#include "cast/stable_dlna/http_front.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "base/ascii.h"
#include "base/utf8.h"
#include "cast/stable_dlna/log.h"
#include "cast/stable_dlna/request_reader.h"

namespace velmora::cast::stable_dlna {

namespace {

constexpr std::string_view kRendererPrefix = "/dlna/renderers/";

bool is_segment_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool is_safe_segment(std::string_view segment) {
  for (char c : segment) {
    if (!is_segment_byte(c)) {
      return false;
    }
  }
  return true;
}

bool is_safe_tail(std::string_view tail) {
  for (char c : tail) {
    if (!is_segment_byte(c) && c != '.' && c != '/') {
      return false;
    }
  }
  std::size_t start = 0;
  while (start <= tail.size()) {
    std::size_t end = tail.find('/', start);
    if (end == std::string_view::npos) {
      end = tail.size();
    }
    if (tail.substr(start, end - start) == "..") {
      return false;
    }
    start = end + 1;
  }
  return true;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) {
    return;
  }
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

FrontAnswer bad_gateway(const FrontRequest& request, std::string_view error) {
  front_log()->warn("[Cast][stable] {} {} 失败: {}", request.method, request.path, error);
  return bad_gateway_answer();
}

FrontAnswer callback_refused_answer() {
  return FrontAnswer{412, "Precondition Failed", {}, {}};
}

std::string library_path(std::string_view segment, std::string_view tail) {
  std::string path(kRendererPrefix);
  path.append(segment).append("/").append(tail);
  return path;
}

FrontAnswer serve_description(StableDlnaFront& front,
                              const FrontRequest& request,
                              std::string_view request_segment) {
  auto root = sdk_http_get(front, "/");
  if (!root) {
    return bad_gateway(request, root.error());
  }
  if (root->empty()) {
    return bad_gateway(request, "SDK 描述为空");
  }
  auto segment = extract_sdk_segment(*root);
  if (!segment) {
    return bad_gateway(request, segment.error());
  }
  front.set_sdk_segment(*segment);

  std::string text = std::move(*root);
  const std::string own_base =
      "http://" + front.bind_ip + ":" + std::to_string(front.http_port) + "/";
  replace_all(text, "http://127.0.0.1:" + std::to_string(front.sdk_port) + "/", own_base);
  replace_all(text, "http://" + front.bind_ip + ":" + std::to_string(front.sdk_port) + "/",
              own_base);
  replace_all(text, library_path(*segment, ""), library_path(escape_xml(request_segment), ""));

  constexpr std::string_view kOpen = "<friendlyName>";
  constexpr std::string_view kClose = "</friendlyName>";
  std::size_t open = text.find(kOpen);
  if (open != std::string::npos) {
    std::size_t close = text.find(kClose, open + kOpen.size());
    if (close != std::string::npos) {
      text.replace(open, close + kClose.size() - open,
                   std::string(kOpen) + escape_xml(front.friendly_name) + std::string(kClose));
    }
  }
  return xml_ok_response(std::move(text));
}

FrontAnswer serve_control(StableDlnaFront& front,
                          const FrontRequest& request,
                          const std::string& segment,
                          std::string_view tail) {
  HeaderList headers;
  if (auto action = find_soapaction_header(request.headers)) {
    headers.emplace_back("SOAPACTION", *action);
  }
  headers.emplace_back("Content-Type", std::string(kXmlContentType));
  auto answer = sdk_http_request(front, "POST", library_path(segment, tail), request.body, headers);
  if (!answer) {
    return bad_gateway(request, answer.error());
  }
  if (!answer->empty && answer->status_code() == 404) {
    // The library may have restarted under a new segment.
    auto learned = learn_sdk_segment(front);
    if (!learned) {
      return bad_gateway(request, learned.error());
    }
    answer = sdk_http_request(front, "POST", library_path(*learned, tail), request.body, headers);
    if (!answer) {
      return bad_gateway(request, answer.error());
    }
  }
  return relay_sdk_response(*answer);
}

FrontAnswer serve_event(StableDlnaFront& front,
                        const FrontRequest& request,
                        const std::string& segment,
                        std::string_view tail,
                        std::string_view peer_ip) {
  HeaderList headers;
  for (std::string_view name : {"CALLBACK", "NT", "SID", "TIMEOUT"}) {
    if (auto value = find_header(request.headers, name)) {
      headers.emplace_back(std::string(name), std::move(*value));
    }
  }
  // Else any host on the network could have the library send its events anywhere.
  if (auto callback = find_header(request.headers, "CALLBACK");
      callback && !callback_names_peer(*callback, peer_ip)) {
    return callback_refused_answer();
  }
  auto answer =
      sdk_http_request(front, request.method, library_path(segment, tail), request.body, headers);
  if (!answer) {
    return bad_gateway(request, answer.error());
  }
  front_log()->info("[Cast][stable] GENA {} {}: {}", request.method, tail,
                    answer->empty ? std::string("empty response")
                                  : base::utf8_lossy(answer->first_line()));
  return relay_sdk_response(*answer);
}

std::string peer_address(int fd) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      peer.sin_family != AF_INET) {
    return {};
  }
  return detail::address_text(peer);
}

// Closing with unread input resets the connection, which can destroy a refusal before the peer
// reads it: the refused peer's remaining bytes are read and dropped for a bounded while first.
void drain_before_close(int fd, const std::atomic<bool>& stop) {
  constexpr std::size_t kDrainBytes = 4 << 20;
  constexpr auto kDrainLimit = std::chrono::seconds(2);
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  std::array<char, 16384> sink{};
  std::size_t drained = 0;
  while (drained < kDrainBytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (detail::wait_readable(fd, stop, std::max(left, std::chrono::milliseconds(0))) !=
        detail::Readable::ready) {
      return;
    }
    ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    drained += static_cast<std::size_t>(n);
  }
}

}  // namespace

FrontAnswer answer_front_request(StableDlnaFront& front,
                                 const FrontRequest& request,
                                 std::string_view peer_ip) {
  std::string path = request.path;
  if (path == "/") {
    path = std::string(kRendererPrefix) + front.stable_segment() + "/description.xml";
  } else if (path.size() == 1) {
    return not_found_answer();
  }
  if (!path.starts_with(kRendererPrefix)) {
    return not_found_answer();
  }
  std::string_view rest = std::string_view(path).substr(kRendererPrefix.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    return not_found_answer();
  }
  std::string_view request_segment = rest.substr(0, slash);
  std::string_view tail = rest.substr(slash + 1);
  if (!is_safe_segment(request_segment) || !is_safe_tail(tail)) {
    return not_found_answer();
  }

  std::string segment = front.sdk_segment();
  if (segment.empty()) {
    auto learned = learn_sdk_segment(front);
    if (!learned) {
      return bad_gateway(request, learned.error());
    }
    segment = *learned;
  }

  const std::string& method = request.method;
  if (tail == "description.xml" && method == "GET") {
    return serve_description(front, request, request_segment);
  }
  if (tail.ends_with("/scpd.xml") && method == "GET") {
    auto body = sdk_http_get(front, library_path(segment, tail));
    if (!body) {
      return bad_gateway(request, body.error());
    }
    return xml_ok_response(std::move(*body));
  }
  if (tail.ends_with("/control") && method == "POST") {
    return serve_control(front, request, segment, tail);
  }
  if (tail.ends_with("/event") && (method == "SUBSCRIBE" || method == "UNSUBSCRIBE")) {
    return serve_event(front, request, segment, tail, peer_ip);
  }
  return not_found_answer();
}

void run_stable_dlna_http(StableDlnaFrontPtr front, detail::Socket connection) {
  const int fd = connection.get();
  detail::DeadlineSource source(fd, front->stop_requested, kHeadLimit, kBodyLimit);
  auto request = read_front_request(source);
  std::optional<FrontAnswer> answer;
  if (request) {
    answer = answer_front_request(*front, *request, peer_address(fd));
  } else {
    answer = refusal_answer(request.error());
  }
  if (!answer) {
    return;
  }
  // A client that stops reading must not hold its thread for good.
  const bool written = detail::write_all_before(fd, serialize_answer(*answer),
                                                std::chrono::steady_clock::now() + kAnswerLimit,
                                                front->stop_requested);
  if (written && !request) {
    drain_before_close(fd, front->stop_requested);
  }
}

FrontAnswer not_found_answer() {
  return FrontAnswer{404, "Not Found", {}, {}};
}

FrontAnswer bad_gateway_answer() {
  return FrontAnswer{502, "Bad Gateway", {}, {}};
}

FrontAnswer xml_ok_response(std::string body) {
  return FrontAnswer{200, "OK", {{"Content-Type", std::string(kXmlContentType)}}, std::move(body)};
}

FrontAnswer relay_sdk_response(const SdkResponse& answer) {
  FrontAnswer out;
  if (!answer.empty) {
    const unsigned code = answer.status_code();
    if (code < 100) {
      return bad_gateway_answer();
    }
    out.status = code;
    const std::size_t space = answer.status.find(' ');
    out.reason = space == std::string::npos ? std::string() : answer.status.substr(space + 1);
  }
  for (const auto& [name, value] : answer.headers) {
    if (base::iequals_ascii(name, "connection") || base::iequals_ascii(name, "content-length") ||
        base::iequals_ascii(name, "transfer-encoding")) {
      continue;
    }
    out.headers.emplace_back(name, value);
  }
  out.body = answer.body;
  return out;
}

std::optional<std::string> find_soapaction_header(const HeaderList& headers) {
  return find_header(headers, "soapaction");
}

bool callback_names_peer(std::string_view callback, std::string_view peer_ip) {
  bool any = false;
  while (true) {
    std::size_t open = callback.find('<');
    if (open == std::string_view::npos) {
      return any;
    }
    std::size_t close = callback.find('>', open);
    if (close == std::string_view::npos) {
      return false;
    }
    std::string_view url = callback.substr(open + 1, close - open - 1);
    constexpr std::string_view kScheme = "http://";
    if (url.size() < kScheme.size() ||
        !base::iequals_ascii(url.substr(0, kScheme.size()), kScheme)) {
      return false;
    }
    url.remove_prefix(kScheme.size());
    std::string_view host = url.substr(0, url.find_first_of(":/"));
    if (host != peer_ip) {
      return false;
    }
    any = true;
    callback.remove_prefix(close + 1);
  }
}

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
    case '&':
      out.append("&amp;");
      break;
    case '<':
      out.append("&lt;");
      break;
    case '>':
      out.append("&gt;");
      break;
    case '"':
      out.append("&quot;");
      break;
    case '\'':
      out.append("&apos;");
      break;
    default:
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace velmora::cast::stable_dlna
