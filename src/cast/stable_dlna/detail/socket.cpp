// Sockets of the front; every call restarts after a signal.
#include "cast/stable_dlna/detail/socket.h"

#include <algorithm>
#include <cerrno>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/os_error.h"

namespace velmora::cast::stable_dlna::detail {

std::string last_error_text() {
  return base::os_error_text(errno);
}

std::expected<sockaddr_in, std::string> ipv4_address(const std::string& ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) {
    return std::unexpected("invalid IPv4 address: " + ip);
  }
  return address;
}

std::string address_text(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

namespace {

std::expected<void, std::string> set_timeout(int fd, int option, int milliseconds) {
  timeval limit{};
  limit.tv_sec = milliseconds / 1000;
  limit.tv_usec = (milliseconds % 1000) * 1000;
  if (setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) != 0) {
    return std::unexpected(last_error_text());
  }
  return {};
}

}  // namespace

std::expected<void, std::string> set_receive_timeout(int fd, int milliseconds) {
  return set_timeout(fd, SO_RCVTIMEO, milliseconds);
}

std::expected<void, std::string> set_send_timeout(int fd, int milliseconds) {
  return set_timeout(fd, SO_SNDTIMEO, milliseconds);
}

Readable wait_readable(int fd, const std::atomic<bool>& stop, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!stop.load()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) {
      return Readable::timed_out;
    }
    pollfd wait{fd, POLLIN, 0};
    int n = ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    if (n > 0) {
      return Readable::ready;
    }
    if (n < 0 && errno != EINTR) {
      return Readable::ready;  // the read that follows reports the error
    }
  }
  return Readable::stopped;
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(last_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

bool write_all_before(int fd,
                      std::string_view bytes,
                      std::chrono::steady_clock::time_point deadline,
                      const std::atomic<bool>& stop) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0) || stop.load()) {
      return false;
    }
    pollfd wait{fd, POLLOUT, 0};
    (void)::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
  }
  return true;
}

DeadlineSource::DeadlineSource(int fd,
                               const std::atomic<bool>& stop,
                               std::chrono::milliseconds head_limit,
                               std::chrono::milliseconds body_limit)
    : fd_(fd), stop_(stop), body_limit_(body_limit),
      deadline_(std::chrono::steady_clock::now() + head_limit) {
}

std::expected<std::size_t, std::string_view> DeadlineSource::read_some(std::span<char> into) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    switch (wait_readable(fd_, stop_, std::max(left, std::chrono::milliseconds(0)))) {
    case Readable::stopped:
      return std::unexpected(std::string_view("stopped"));
    case Readable::timed_out:
      return std::unexpected(std::string_view("timed out"));
    case Readable::ready:
      break;
    }
    ssize_t n = ::recv(fd_, into.data(), into.size(), 0);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return std::unexpected(std::string_view("receive failed"));
    }
  }
}

void DeadlineSource::start_body() {
  deadline_ = std::chrono::steady_clock::now() + body_limit_;
}

}  // namespace velmora::cast::stable_dlna::detail
