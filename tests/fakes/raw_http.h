// Raw HTTP for the servers' refusal tests: bytes sent as they stand on a fresh connection, then
// everything the server answers until it closes; and the table of malformed requests every one
// of our small Beast servers must refuse.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::testing {

struct RawAnswer {
  int status = 0;       // 0 when no status line came back
  std::string text;     // all the server sent
  bool closed = false;  // the server closed the connection within the wait
};

// A connected TCP socket to `host`:`port` (IPv4), from `source` when given (another loopback
// address is another peer), closed with the object; fd() is -1 on failure.
class RawConnection {
public:
  RawConnection(const std::string& host, std::uint16_t port, const std::string& source = {}) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!source.empty()) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  ~RawConnection() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  int fd() const { return fd_; }

  // Sends what it can: a server that refuses midway may close before taking everything.
  void send_all(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads until the server closes, `wait` passes or (when given) the text ends with `last`.
  RawAnswer read_answer(std::chrono::milliseconds wait = std::chrono::seconds(20),
                        std::string_view last = {}) const {
    RawAnswer answer;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    char chunk[65536];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        break;
      }
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        answer.closed = true;
        break;
      }
      answer.text.append(chunk, static_cast<std::size_t>(n));
      if (!last.empty() && answer.text.ends_with(last)) {
        break;
      }
    }
    if (answer.text.starts_with("HTTP/1.") && answer.text.size() >= 12) {
      answer.status = std::stoi(answer.text.substr(9, 3));
    }
    return answer;
  }

private:
  int fd_ = -1;
};

inline RawAnswer
raw_http_exchange(const std::string& host, std::uint16_t port, std::string_view request) {
  RawConnection connection(host, port);
  if (connection.fd() < 0) {
    return {};
  }
  connection.send_all(request);
  return connection.read_answer();
}

// Checks a server's connection caps from loopback addresses (each address another peer):
// `per_peer` connections from one address are each answered once (`request`, an answer ending in
// `last`) and kept open; the next from that address is closed unanswered while another address
// is served; filled to `total`, the next from anywhere is closed unanswered; once one closes, a
// new one is served again. Answers what failed, empty when nothing did.
inline std::string connection_cap_failure(std::uint16_t port,
                                          std::string_view request,
                                          std::string_view last,
                                          std::size_t per_peer,
                                          std::size_t total) {
  using namespace std::chrono_literals;
  std::vector<std::unique_ptr<RawConnection>> held;
  auto hold = [&](const std::string& source) {
    auto connection = std::make_unique<RawConnection>("127.0.0.1", port, source);
    connection->send_all(request);
    const bool answered = connection->read_answer(5s, last).status / 100 == 2;
    held.push_back(std::move(connection));
    return answered;
  };
  auto refused = [&](const std::string& source) {
    RawConnection connection("127.0.0.1", port, source);
    connection.send_all(request);
    const RawAnswer answer = connection.read_answer(10s);
    return answer.closed && answer.status == 0;
  };
  for (std::size_t i = 0; i < per_peer; ++i) {
    if (!hold("127.0.0.2")) {
      return "connection " + std::to_string(i) + " of one peer was not served";
    }
  }
  if (!refused("127.0.0.2")) {
    return "a peer past its share was served";
  }
  if (!hold("127.0.0.3")) {
    return "another peer was not served while one held its share";
  }
  for (std::size_t i = held.size(); i < total; ++i) {
    // Peers 127.0.1.1, 127.0.1.2, ... each within its share.
    if (!hold("127.0.1." + std::to_string(1 + i / per_peer))) {
      return "connection " + std::to_string(i) + " below the cap was not served";
    }
  }
  if (!refused("127.0.0.4")) {
    return "a connection past the server's cap was served";
  }
  held.pop_back();
  // The slot comes back once the server has seen the close; each try is a request.
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (hold("127.0.0.4")) {
      return {};
    }
  }
  return "a freed slot was not given again";
}

struct MalformedRequest {
  std::string name;
  std::string request;
  int status;
};

// The requests a server refuses and then closes on: `target` is a path it serves with GET.
inline std::vector<MalformedRequest> malformed_requests(const std::string& target) {
  const std::string line = "GET " + target + " HTTP/1.1\r\n";
  const std::string post = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  return {
      {"two Host headers", line + "Host: 127.0.0.1\r\nHost: 10.0.0.9\r\n\r\n", 400},
      {"a malformed Host", line + "Host: 127.0.0.1 evil\r\n\r\n", 400},
      {"no Host", line + "\r\n", 400},
      {"a 64 KiB header",
       line + "Host: 127.0.0.1\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n", 431},
      {"a 1 MiB header",
       line + "Host: 127.0.0.1\r\nX-Big: " + std::string(1024 * 1024, 'a') + "\r\n\r\n", 431},
      {"Content-Length: -1", post + "Content-Length: -1\r\n\r\n", 400},
      {"Content-Length: 2^64", post + "Content-Length: 18446744073709551616\r\n\r\n", 400},
      {"two Content-Lengths", post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"a body over the limit", post + "Content-Length: 10485760\r\n\r\n", 413},
      {"a bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n", 400},
  };
}

}  // namespace velmora::testing
