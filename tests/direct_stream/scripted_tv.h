// Test helper: a television's negotiation endpoint in the test's own network namespace "tv":
// it answers each POST "/cast/request" on port 27181 with the next scripted JSON body (the last
// one repeats) and counts the requests. 27180 stays closed.
#pragma once

#include <atomic>
#include <cstring>
#include <expected>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/netns.h"

namespace velmora::direct_stream::testing {

class ScriptedTv {
public:
  ScriptedTv(const velmora::testing::Netns& tv, const std::string& address) {
    auto made = tv.run_inside([&] {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(27181);
      ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 16) != 0) {
        error_ = std::string("tv listen: ") + std::strerror(errno);
        ::close(fd);
        return;
      }
      listener_ = velmora::testing::Fd(fd);
    });
    if (!made) {
      error_ = made.error();
    }
    if (listener_.get() >= 0) {
      server_ = std::thread([this] { serve(); });
    }
  }

  ~ScriptedTv() {
    stop_ = true;
    if (server_.joinable()) {
      server_.join();
    }
  }

  ScriptedTv(const ScriptedTv&) = delete;
  ScriptedTv& operator=(const ScriptedTv&) = delete;

  const std::string& error() const { return error_; }

  void answer_with(std::vector<std::string> bodies) {
    std::lock_guard lock(mutex_);
    bodies_ = std::move(bodies);
    next_ = 0;
  }

  int requests() const { return requests_.load(); }

private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_.get(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) {
        continue;
      }
      velmora::testing::Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() < 0) {
        continue;
      }
      if (read_request(client.get())) {
        ++requests_;
        respond(client.get());
      }
    }
  }

  // Headers, then as many body bytes as Content-Length says; at most 5 s.
  static bool read_request(int fd) {
    std::string data;
    char chunk[4096];
    for (int waited = 0; waited < 100;) {
      const auto end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        if (auto at = data.find("Content-Length:"); at != std::string::npos) {
          length = std::stoul(data.substr(at + 15));
        } else if (auto lower = data.find("content-length:"); lower != std::string::npos) {
          length = std::stoul(data.substr(lower + 15));
        }
        if (data.size() >= end + 4 + length) {
          return true;
        }
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) {
        ++waited;
        continue;
      }
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) {
        return false;
      }
      data.append(chunk, static_cast<std::size_t>(n));
    }
    return false;
  }

  void respond(int fd) {
    std::string body;
    {
      std::lock_guard lock(mutex_);
      if (!bodies_.empty()) {
        body = bodies_[std::min(next_, bodies_.size() - 1)];
        ++next_;
      }
    }
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)!::write(fd, reply.data(), reply.size());
  }

  velmora::testing::Fd listener_;
  std::string error_;
  std::thread server_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::size_t next_ = 0;
};

}  // namespace velmora::direct_stream::testing
