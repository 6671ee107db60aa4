// A stranger on the LAN for the receiver's tests, in a namespace of its own: the negotiation it
// POSTs and the connect-send-close storm on a port, from sockets made inside that namespace.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/netns.h"

namespace velmora::receiver::testing {

// How many entries /proc/<pid>/<folder> holds ("fd", "task"); `pid` 0 is this process.
inline std::size_t count_proc_entries(int pid, const char* folder) {
  const std::string path =
      (pid == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(pid)) + "/" + folder;
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path)) {
    ++n;
  }
  return n;
}

// VmRSS of `pid` in KiB, 0 when unreadable.
inline std::size_t resident_kib(int pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) {
    return 0;
  }
  char line[256];
  std::size_t kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmRSS: %zu kB", &kib) == 1) {
      break;
    }
  }
  std::fclose(f);
  return kib;
}

// A TCP connection to ip:port made inside `netns`; -1 when it was refused.
inline velmora::testing::Fd
connect_inside(const velmora::testing::Netns& netns, const std::string& ip, std::uint16_t port) {
  velmora::testing::Fd fd;
  (void)netns.run_inside([&] {
    velmora::testing::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      fd = std::move(s);
    }
  });
  return fd;
}

inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything the peer sends until it closes; nothing when it is still open after `limit`.
inline std::optional<std::string> read_until_closed(int fd, std::chrono::milliseconds limit) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      return out;
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

// One control frame's text; nothing when the peer closed or `limit` passed first.
inline std::optional<std::string> read_control_frame(int fd, std::chrono::milliseconds limit) {
  auto exactly = [&](std::size_t n) -> std::optional<std::string> {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[4096];
      const ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, n - out.size()), 0);
      if (got <= 0) {
        return std::nullopt;
      }
      out.append(chunk, static_cast<std::size_t>(got));
    }
    return out;
  };
  auto header = exactly(4);
  if (!header) {
    return std::nullopt;
  }
  const auto* b = reinterpret_cast<const unsigned char*>(header->data());
  const std::size_t length = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) |
                             (std::size_t{b[2]} << 8) | std::size_t{b[3]};
  return exactly(length);
}

// POSTs `body` to ip:port`path` from inside `netns`; the whole response, empty when refused.
inline std::string post_inside(const velmora::testing::Netns& netns,
                               const std::string& ip,
                               std::uint16_t port,
                               const std::string& path,
                               const std::string& body) {
  auto fd = connect_inside(netns, ip, port);
  if (fd.get() < 0) {
    return {};
  }
  const std::string request =
      "POST " + path + " HTTP/1.1\r\nHost: " + ip + ":" + std::to_string(port) +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  if (!send_all(fd.get(), request)) {
    return {};
  }
  return read_until_closed(fd.get(), std::chrono::seconds(10)).value_or("");
}

// A control frame: the text's length (4 bytes, big-endian), then the text.
inline std::string control_frame(std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  out.append(text);
  return out;
}

inline constexpr std::uint64_t kStormGiveUp = 200;

struct StormFigures {
  std::uint64_t connections = 0;  // connected, sent and closed
  std::uint64_t refused = 0;      // connect failed
};

// Connects to ip:port, sends `bytes` and closes, from `threads` threads inside `netns`, until
// `more` answers false or the port has refused kStormGiveUp times. `each` runs after every closed
// connection with the running count.
inline StormFigures storm_inside(const velmora::testing::Netns& netns,
                                 const std::string& ip,
                                 std::uint16_t port,
                                 const std::string& bytes,
                                 int threads,
                                 const std::function<bool(std::uint64_t)>& more,
                                 const std::function<void(std::uint64_t)>& each = {}) {
  std::atomic<std::uint64_t> connections{0};
  std::atomic<std::uint64_t> refused{0};
  std::atomic<bool> going{true};
  auto storm = [&] {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    while (going.load()) {
      velmora::testing::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (::connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        // A port that keeps refusing is gone (the process died): the storm is over.
        if (refused.fetch_add(1) + 1 >= kStormGiveUp) {
          going.store(false);
        }
        continue;
      }
      (void)send_all(s.get(), bytes);
      s.reset();
      const std::uint64_t n = connections.fetch_add(1) + 1;
      if (each) {
        each(n);
      }
      if (!more(n)) {
        going.store(false);
      }
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&] { (void)netns.run_inside(storm); });
  }
  for (auto& worker : workers) {
    worker.join();
  }
  return StormFigures{.connections = connections.load(), .refused = refused.load()};
}

}  // namespace velmora::receiver::testing
