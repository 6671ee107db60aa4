// The library answers one request per connection and closes it, so the answer is read to the
// end rather than by its length.
#include "cast/stable_dlna/library_client.h"

#include <cerrno>
#include <charconv>
#include <chrono>

#include <sys/socket.h>

#include "base/ascii.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "cast/stable_dlna/detail/socket.h"

namespace velmora::cast::stable_dlna {

namespace {

constexpr int kReceiveTimeoutMs = 10'000;
constexpr std::string_view kLibraryHost = "127.0.0.1";

bool is_chunked(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (base::iequals_ascii(name, "transfer-encoding") &&
        base::lower_ascii(value).find("chunked") != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::expected<std::string, std::string> sdk_http_request(const StableDlnaFront& front,
                                                         std::string_view method,
                                                         std::string_view path,
                                                         std::string_view body,
                                                         const HeaderList& headers) {
  detail::Socket stream(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (stream.get() < 0) {
    return std::unexpected("连接 SDK: " + detail::last_error_text());
  }
  auto address = detail::ipv4_address(std::string(kLibraryHost), front.sdk_port);
  if (!address) {
    return std::unexpected("连接 SDK: " + address.error());
  }
  int connected;
  do {
    connected =
        ::connect(stream.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    return std::unexpected("连接 SDK: " + detail::last_error_text());
  }
  if (auto set = detail::set_receive_timeout(stream.get(), kReceiveTimeoutMs); !set) {
    return std::unexpected(set.error());
  }

  std::string head;
  head.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: ");
  head.append(kLibraryHost).append(":").append(std::to_string(front.sdk_port));
  head.append("\r\nConnection: close\r\n");
  for (const auto& [name, value] : headers) {
    head.append(name).append(": ").append(value).append("\r\n");
  }
  if (!body.empty()) {
    head.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  head.append("\r\n");
  if (auto sent = detail::write_all(stream.get(), head); !sent) {
    return std::unexpected("发送: " + sent.error());
  }
  if (auto sent = detail::write_all(stream.get(), body); !sent) {
    return std::unexpected("发送: " + sent.error());
  }

  std::string answer;
  char buffer[8192];
  while (true) {
    switch (detail::wait_readable(stream.get(), front.stop_requested,
                                  std::chrono::milliseconds(kReceiveTimeoutMs))) {
    case detail::Readable::stopped:
      return std::unexpected(std::string("读取: 稳定层已停止"));
    case detail::Readable::timed_out:
      return std::unexpected("读取: " + base::os_error_text(EAGAIN));
    case detail::Readable::ready:
      break;
    }
    ssize_t n = ::recv(stream.get(), buffer, sizeof buffer, 0);
    if (n == 0) {
      return answer;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected("读取: " + detail::last_error_text());
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<std::string, std::string> sdk_http_get(const StableDlnaFront& front,
                                                     std::string_view path) {
  auto answer = sdk_http_request(front, "GET", path, {}, {});
  if (!answer) {
    return std::unexpected(answer.error());
  }
  return parse_sdk_response(*answer).body;
}

SdkResponse parse_sdk_response(std::string_view response) {
  SdkResponse out;
  std::string_view head = response;
  std::size_t blank = response.find("\r\n\r\n");
  if (blank != std::string_view::npos) {
    head = response.substr(0, blank);
    out.body = std::string(response.substr(blank + 4));
  }
  std::string head_text = base::utf8_lossy(head);
  std::vector<std::string_view> lines = split_head_lines(head_text);
  std::string_view first = lines.front();
  for (std::string_view prefix : {"HTTP/1.1 ", "HTTP/1.0 "}) {
    if (first.starts_with(prefix)) {
      out.status = std::string(first.substr(prefix.size()));
      break;
    }
  }
  lines.erase(lines.begin());
  out.headers = parse_header_lines(lines);
  if (is_chunked(out.headers)) {
    out.body = dechunk_body(out.body);
  }
  return out;
}

std::vector<std::string_view> split_head_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) {
      lines.push_back(text);
      return lines;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
}

HeaderList parse_header_lines(const std::vector<std::string_view>& lines) {
  HeaderList out;
  for (std::string_view line : lines) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    out.emplace_back(std::string(base::trim_unicode_space(line.substr(0, colon))),
                     std::string(base::trim_unicode_space(line.substr(colon + 1))));
  }
  return out;
}

std::string dechunk_body(std::string_view body) {
  std::string out;
  while (true) {
    std::size_t line_end = body.find("\r\n");
    if (line_end == std::string_view::npos) {
      return out;
    }
    std::string_view size_text = body.substr(0, line_end);
    size_text = size_text.substr(0, size_text.find(';'));
    size_text = base::trim_unicode_space(size_text);
    std::size_t size = 0;
    auto [end, ec] =
        std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    if (ec != std::errc() || end != size_text.data() + size_text.size() || size_text.empty()) {
      return out;
    }
    body.remove_prefix(line_end + 2);
    if (size == 0 || body.size() < size) {
      if (size != 0) {
        out.append(body);
      }
      return out;
    }
    out.append(body.substr(0, size));
    body.remove_prefix(size);
    if (body.starts_with("\r\n")) {
      body.remove_prefix(2);
    }
  }
}

}  // namespace velmora::cast::stable_dlna
