// A small HTTP/1.1 server on 127.0.0.1 (port 0) for tests: records every request and answers
// through a handler. A handler may stall a reply until the client drops the connection.
#pragma once

#include <algorithm>
#include <atomic>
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

namespace velmora::testing {

struct HttpExchange {
  std::string method;
  std::string target;  // as on the request line (absolute form when sent to a proxy)
  std::string head;    // the request line and headers, raw
  std::string body;

  std::string header(std::string_view name) const {
    std::string lower_head;
    for (char c : head) {
      lower_head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string key = "\r\n";
    for (char c : name) {
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    key += ":";
    auto at = lower_head.find(key);
    if (at == std::string::npos) {
      return {};
    }
    auto start = at + key.size();
    auto end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    while (!value.empty() && value.front() == ' ') {
      value.erase(value.begin());
    }
    return value;
  }
};

struct CannedReply {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  bool stall = false;  // send nothing; wait until the client closes
  // Sent as it stands in place of the formed reply; the connection then closes.
  std::optional<std::string> raw{};
};

class LoopbackHttpServer {
public:
  using Handler = std::function<CannedReply(const HttpExchange&)>;

  explicit LoopbackHttpServer(Handler handler)
      : LoopbackHttpServer(std::move(handler), listen_on_loopback()) {}

  // Serves a listening socket the caller made (one in a test's network namespace, say); the
  // server closes it.
  LoopbackHttpServer(Handler handler, LoopbackListener listener) : handler_(std::move(handler)) {
    listen_fd_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackHttpServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& w : workers) {
      w.join();
    }
  }

  int port() const { return port_; }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<HttpExchange> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Blocks until `count` requests have arrived (or 10 s passed); answers whether they did.
  bool wait_for_requests(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return requests_.size() >= count; });
  }

  int stalled_disconnects() const { return stalled_disconnects_.load(); }

  // Blocks until `count` stalled replies saw their client leave (or 10 s passed).
  bool wait_for_stalled_disconnects(int count) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return stalled_disconnects_.load() >= count; });
  }

private:
  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) {
          return;
        }
        continue;
      }
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads one request; false on a closed or broken connection.
  static bool read_request(int fd, HttpExchange& out, std::string& buffer) {
    char chunk[65536];
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        return false;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    out.head = buffer.substr(0, head_end + 2);
    auto sp1 = out.head.find(' ');
    auto sp2 = out.head.find(' ', sp1 + 1);
    out.method = out.head.substr(0, sp1);
    out.target = out.head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t length = 0;
    if (auto cl = out.header("content-length"); !cl.empty()) {
      length = std::stoul(cl);
    }
    std::size_t body_start = head_end + 4;
    while (buffer.size() < body_start + length) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        return false;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    out.body = buffer.substr(body_start, length);
    buffer.erase(0, body_start + length);
    return true;
  }

  void serve(int fd) {
    std::string buffer;
    for (;;) {
      HttpExchange exchange;
      if (!read_request(fd, exchange, buffer)) {
        break;
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(exchange);
      }
      arrived_.notify_all();
      CannedReply reply = handler_(exchange);
      if (reply.stall) {
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        while (!stopping_) {
          if (::poll(&p, 1, 50) > 0) {
            char c;
            if (::recv(fd, &c, 1, 0) <= 0) {
              {
                std::lock_guard lock(mutex_);
                ++stalled_disconnects_;
              }
              arrived_.notify_all();
              break;
            }
          }
        }
        break;
      }
      if (reply.raw) {
        ::send(fd, reply.raw->data(), reply.raw->size(), MSG_NOSIGNAL);
        break;
      }
      std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason +
                         "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                         "\r\nContent-Type: application/json\r\n\r\n" + reply.body;
      ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> stalled_disconnects_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<HttpExchange> requests_;
  std::vector<std::thread> workers_;
};

// The answer to one request for `file` served at `path`: the range asked for, else the whole of
// it; a media player's seek needs the ranges.
inline CannedReply
ranged_file_reply(const std::string& file, const std::string& path, const HttpExchange& request) {
  if (request.target != path) {
    CannedReply missing;
    missing.status = 404;
    missing.reason = "Not Found";
    return missing;
  }
  std::size_t first = 0;
  std::size_t last = file.size() - 1;
  const std::string range = request.header("range");
  const bool partial = range.rfind("bytes=", 0) == 0;
  if (partial) {
    const auto dash = range.find('-');
    first = std::stoul(range.substr(6, dash - 6));
    if (dash + 1 < range.size()) {
      last = std::min(last, static_cast<std::size_t>(std::stoul(range.substr(dash + 1))));
    }
  }
  std::string head = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  if (partial) {
    head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
            std::to_string(file.size()) + "\r\n";
  }
  head += "Accept-Ranges: bytes\r\nContent-Type: video/mp4\r\nContent-Length: " +
          std::to_string(last - first + 1) + "\r\nConnection: close\r\n\r\n";
  CannedReply reply;
  reply.raw = head + file.substr(first, last - first + 1);
  return reply;
}

}  // namespace velmora::testing
