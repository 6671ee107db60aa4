// Blocking sockets with a receive time-out as the only bound.
#include "raw_http.h"

#include <cctype>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace velmora::webdav::testing {

RawAnswer parse_answer(const std::string& text) {
  RawAnswer answer;
  answer.text = text;
  const std::size_t end = text.find("\r\n\r\n");
  if (!text.starts_with("HTTP/1.1 ") || end == std::string::npos) {
    return answer;
  }
  answer.status = std::atoi(text.c_str() + 9);
  std::size_t at = text.find("\r\n") + 2;
  while (at < end) {
    const std::size_t line_end = text.find("\r\n", at);
    const std::string line = text.substr(at, line_end - at);
    if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      answer.headers[name] = value;
    }
    at = line_end + 2;
  }
  std::size_t length = text.size() - (end + 4);
  if (const auto found = answer.headers.find("content-length"); found != answer.headers.end()) {
    length = std::min<std::size_t>(length, std::stoull(found->second));
  }
  answer.body = text.substr(end + 4, length);
  return answer;
}

RawAnswer exchange(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string heard;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        break;  // the server may refuse before the whole request is in
      }
      sent += static_cast<std::size_t>(n);
    }
    char piece[16 * 1024];
    for (;;) {
      const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
      if (got <= 0) {
        break;
      }
      heard.append(piece, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return parse_answer(heard);
}

std::string request_text(const std::string& method,
                         const std::string& path,
                         const std::string& extra_headers,
                         const std::optional<std::string>& body) {
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers;
  if (body) {
    text += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  }
  text += "Connection: close\r\n\r\n";
  if (body) {
    text += *body;
  }
  return text;
}

}  // namespace velmora::webdav::testing
