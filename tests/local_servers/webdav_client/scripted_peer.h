// A loopback HTTP peer whose every connection runs a script of the test: read the request head,
// take the body at a chosen pace, answer with raw bytes (a cut body, chunks, any status), or
// hold the line. Each request head read is recorded.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fakes/loopback_listener.h"

namespace velmora::webdav_client::testing {

struct RequestHead {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order

  // Every value of `name` (any case), in order.
  std::vector<std::string> values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
      if (n.size() == name.size() &&
          std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        out.push_back(v);
      }
    }
    return out;
  }

  std::uint64_t content_length() const {
    auto v = values("content-length");
    return v.empty() ? 0 : std::stoull(v.front());
  }
};

class PeerConnection {
public:
  using Recorder = std::function<void(const RequestHead&)>;

  PeerConnection(int fd, const std::atomic<bool>& stopping, Recorder record)
      : fd_(fd), stopping_(stopping), record_(std::move(record)) {}

  // The next request head, recorded with the peer.

  std::optional<RequestHead> read_head() {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) {
        return std::nullopt;
      }
    }
    std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    RequestHead out;
    auto line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    auto sp1 = line.find(' ');
    auto sp2 = line.find(' ', sp1 + 1);
    out.method = line.substr(0, sp1);
    out.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      auto next = head.find("\r\n", at);
      if (next == std::string::npos) {
        next = head.size();
      }
      std::string h = head.substr(at, next - at);
      auto colon = h.find(':');
      std::string value = colon == std::string::npos ? "" : h.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      out.headers.emplace_back(h.substr(0, colon), value);
      at = next + 2;
    }
    record_(out);
    return out;
  }

  // Reads up to `length` body bytes, at most `per_tick` each `tick` when given; the count read.
  std::uint64_t read_body(std::uint64_t length,
                          std::size_t per_tick = 0,
                          std::chrono::milliseconds tick = std::chrono::milliseconds(0)) {
    std::uint64_t got = std::min<std::uint64_t>(buffer_.size(), length);
    buffer_.erase(0, static_cast<std::size_t>(got));
    std::vector<char> chunk(per_tick == 0 ? 1 << 20 : per_tick);
    while (got < length && !stopping_) {
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - got));
      if (!wait_readable()) {
        break;
      }
      ssize_t n = ::recv(fd_, chunk.data(), want, 0);
      if (n <= 0) {
        break;
      }
      got += static_cast<std::uint64_t>(n);
      if (per_tick != 0) {
        std::this_thread::sleep_for(tick);  // the pace of a slow reader, not a wait for an event
      }
    }
    return got;
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits until the client closes the connection or the peer stops.
  void hold() {
    char c;
    while (!stopping_ && wait_readable()) {
      if (::recv(fd_, &c, 1, 0) <= 0) {
        return;
      }
    }
  }

private:
  bool wait_readable() {
    pollfd p{fd_, POLLIN, 0};
    while (!stopping_) {
      int r = ::poll(&p, 1, 50);
      if (r > 0) {
        return true;
      }
      if (r < 0 && errno != EINTR) {
        return false;
      }
    }
    return false;
  }

  bool fill() {
    char chunk[65536];
    if (!wait_readable()) {
      return false;
    }
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  const std::atomic<bool>& stopping_;
  Recorder record_;
  std::string buffer_;
};

class ScriptedPeer {
public:
  // `script` runs once per connection, on that connection's own thread.
  using Script = std::function<void(PeerConnection&)>;

  explicit ScriptedPeer(Script script) : script_(std::move(script)) {
    const velmora::testing::LoopbackListener listener = velmora::testing::listen_on_loopback();
    listen_fd_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~ScriptedPeer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    for (auto& w : workers_) {
      w.join();
    }
  }

  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  std::vector<RequestHead> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) {
        continue;
      }
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        continue;
      }
      workers_.emplace_back([this, fd] {
        PeerConnection connection(fd, stopping_, [this](const RequestHead& head) {
          std::lock_guard lock(mutex_);
          heads_.push_back(head);
        });
        script_(connection);
        ::close(fd);
      });
    }
  }

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // touched by the acceptor only, joined after it
  mutable std::mutex mutex_;
  std::vector<RequestHead> heads_;
};

// A whole answer with its Content-Length.
inline std::string http_reply(int status, std::string_view reason, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

}  // namespace velmora::webdav_client::testing
