// Only renderer paths reach the library: the segment and tail are checked byte by byte before
// anything is forwarded, because the library listens on loopback only and trusts its callers.
#include "cast/stable_dlna/http_front.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <vector>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "base/ascii.h"
#include "base/utf8.h"
#include "cast/stable_dlna/log.h"

namespace velmora::cast::stable_dlna {

namespace {

constexpr int kReceiveTimeoutMs = 10'000;
constexpr std::size_t kReadChunk = 4096;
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

const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (base::iequals_ascii(key, name)) {
      return &value;
    }
  }
  return nullptr;
}

std::string bad_gateway(const FrontRequest& request, std::string_view error) {
  front_log()->warn("[Cast][stable] {} {} 失败: {}", request.method, request.path, error);
  return std::string(kBadGatewayAnswer);
}

std::string library_path(std::string_view segment, std::string_view tail) {
  std::string path(kRendererPrefix);
  path.append(segment).append("/").append(tail);
  return path;
}

std::string serve_description(StableDlnaFront& front,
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
  return xml_ok_response(text);
}

bool starts_with_404(std::string_view answer) {
  return answer.starts_with("HTTP/1.1 404") || answer.starts_with("HTTP/1.0 404");
}

std::string serve_control(StableDlnaFront& front,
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
  if (starts_with_404(*answer)) {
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

std::string serve_event(StableDlnaFront& front,
                        const FrontRequest& request,
                        const std::string& segment,
                        std::string_view tail,
                        std::string_view peer_ip) {
  HeaderList headers;
  for (std::string_view name : {"CALLBACK", "NT", "SID", "TIMEOUT"}) {
    if (const std::string* value = find_header(request.headers, name)) {
      headers.emplace_back(std::string(name), *value);
    }
  }
  // Else any host on the network could have the library send its events anywhere.
  if (const std::string* callback = find_header(request.headers, "CALLBACK");
      callback && !callback_names_peer(*callback, peer_ip)) {
    return std::string(kCallbackRefusedAnswer);
  }
  auto answer =
      sdk_http_request(front, request.method, library_path(segment, tail), request.body, headers);
  if (!answer) {
    return bad_gateway(request, answer.error());
  }
  std::string first_line = answer->substr(0, answer->find("\r\n"));
  if (std::size_t lf = first_line.find('\n'); lf != std::string::npos) {
    first_line.resize(lf);
  }
  front_log()->info("[Cast][stable] GENA {} {}: {}", request.method, tail,
                    answer->empty() ? std::string("empty response") : base::utf8_lossy(first_line));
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

}  // namespace

std::optional<FrontRequest> read_front_request(int fd, const std::atomic<bool>& stop) {
  (void)detail::set_receive_timeout(fd, kReceiveTimeoutMs);
  std::string buffer;
  std::array<char, kReadChunk> chunk{};
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    if (detail::wait_readable(fd, stop, std::chrono::milliseconds(kReceiveTimeoutMs)) !=
        detail::Readable::ready) {
      return std::nullopt;
    }
    ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return std::nullopt;
    }
    if (buffer.size() + static_cast<std::size_t>(n) > kMaxHeadBytes) {
      return std::nullopt;
    }
    buffer.append(chunk.data(), static_cast<std::size_t>(n));
    if (buffer.size() > 3) {
      head_end = buffer.find("\r\n\r\n");
    }
  }

  std::string head = base::utf8_lossy(std::string_view(buffer).substr(0, head_end));
  std::vector<std::string_view> lines = split_head_lines(head);
  std::vector<std::string_view> tokens = base::split_unicode_space(lines.front());
  if (tokens.size() < 2) {
    return std::nullopt;
  }
  FrontRequest request;
  request.method = std::string(tokens[0]);
  request.path = std::string(tokens[1]);
  lines.erase(lines.begin());
  request.headers = parse_header_lines(lines);
  request.body = buffer.substr(head_end + 4);

  std::size_t length = request_content_length(request.headers);
  if (length > kMaxBodyBytes) {
    return std::nullopt;
  }
  while (request.body.size() < length) {
    if (detail::wait_readable(fd, stop, std::chrono::milliseconds(kReceiveTimeoutMs)) !=
        detail::Readable::ready) {
      return std::nullopt;
    }
    ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n == 0) {
      break;
    }
    if (n < 0) {
      return std::nullopt;
    }
    request.body.append(chunk.data(), static_cast<std::size_t>(n));
  }
  if (request.body.size() > kMaxBodyBytes) {
    return std::nullopt;
  }
  return request;
}

std::string answer_front_request(StableDlnaFront& front,
                                 const FrontRequest& request,
                                 std::string_view peer_ip) {
  std::string path = request.path;
  if (path == "/") {
    path = std::string(kRendererPrefix) + front.stable_segment() + "/description.xml";
  } else if (path.size() == 1) {
    return std::string(kNotFoundAnswer);
  }
  if (!path.starts_with(kRendererPrefix)) {
    return std::string(kNotFoundAnswer);
  }
  std::string_view rest = std::string_view(path).substr(kRendererPrefix.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    return std::string(kNotFoundAnswer);
  }
  std::string_view request_segment = rest.substr(0, slash);
  std::string_view tail = rest.substr(slash + 1);
  if (!is_safe_segment(request_segment) || !is_safe_tail(tail)) {
    return std::string(kNotFoundAnswer);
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
    return xml_ok_response(*body);
  }
  if (tail.ends_with("/control") && method == "POST") {
    return serve_control(front, request, segment, tail);
  }
  if (tail.ends_with("/event") && (method == "SUBSCRIBE" || method == "UNSUBSCRIBE")) {
    return serve_event(front, request, segment, tail, peer_ip);
  }
  return std::string(kNotFoundAnswer);
}

void run_stable_dlna_http(StableDlnaFrontPtr front, detail::Socket connection) {
  std::optional<FrontRequest> request = read_front_request(connection.get(), front->stop_requested);
  if (!request) {
    return;
  }
  std::string answer = answer_front_request(*front, *request, peer_address(connection.get()));
  // A client that stops reading must not hold its thread (one of 64) for good.
  (void)detail::set_send_timeout(connection.get(), kReceiveTimeoutMs);
  (void)detail::write_all(connection.get(), answer);
}

std::string xml_ok_response(std::string_view body) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: ";
  out.append(kXmlContentType).append("\r\nContent-Length: ").append(std::to_string(body.size()));
  out.append("\r\nConnection: close\r\n\r\n").append(body);
  return out;
}

std::string relay_sdk_response(std::string_view answer) {
  SdkResponse parsed = parse_sdk_response(answer);
  std::string out = "HTTP/1.1 " + parsed.status + "\r\n";
  for (const auto& [name, value] : parsed.headers) {
    if (base::iequals_ascii(name, "connection") || base::iequals_ascii(name, "content-length") ||
        base::iequals_ascii(name, "transfer-encoding")) {
      continue;
    }
    out.append(name).append(": ").append(value).append("\r\n");
  }
  out.append("Content-Length: ").append(std::to_string(parsed.body.size()));
  out.append("\r\nConnection: close\r\n\r\n").append(parsed.body);
  return out;
}

std::optional<std::string> find_soapaction_header(const HeaderList& headers) {
  if (const std::string* value = find_header(headers, "soapaction")) {
    return *value;
  }
  return std::nullopt;
}

std::size_t request_content_length(const HeaderList& headers) {
  const std::string* value = find_header(headers, "content-length");
  if (!value) {
    return 0;
  }
  std::string_view digits = *value;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return 0;
  }
  std::size_t length = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return 0;
  }
  return length;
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
