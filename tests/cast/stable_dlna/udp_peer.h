// Test peer: a UDP socket made inside a namespace (a group listener, a searcher, a squatter on
// the SSDP port) that reads with a limit.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/netns.h"

namespace velmora::cast::stable_dlna::testing {

// A UDP socket made inside a namespace; reads with a limit.
class UdpPeer {
public:
  UdpPeer() = default;
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  ~UdpPeer() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  // The group's listener on 0.0.0.0:1900 (shared), joined on `interface_ip`.
  bool open_group_listener(const velmora::testing::Netns& ns, const char* interface_ip) {
    return ns.run_inside([&] {
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      int on = 1;
      ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in any{};
      any.sin_family = AF_INET;
      any.sin_port = htons(1900);
      ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
      ip_mreq membership{};
      inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
      inet_pton(AF_INET, interface_ip, &membership.imr_interface);
      ok_ = ok_ &&
            ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
    }) && ok_;
  }

  // A searcher bound to `source_ip`, port chosen by the system, sending through it.
  bool open_searcher(const velmora::testing::Netns& ns, const char* source_ip) {
    return ns.run_inside([&] {
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in source{};
      source.sin_family = AF_INET;
      inet_pton(AF_INET, source_ip, &source.sin_addr);
      ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0;
      ok_ = ok_ && ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &source.sin_addr,
                                sizeof source.sin_addr) == 0;
    }) && ok_;
  }

  // Binds 0.0.0.0:1900 without address reuse, so no one else can.
  bool occupy_ssdp_port(const velmora::testing::Netns& ns) {
    return ns.run_inside([&] {
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in any{};
      any.sin_family = AF_INET;
      any.sin_port = htons(1900);
      ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    }) && ok_;
  }

  void send_search(const std::string& text) {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
    ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
  }

  std::optional<std::string> next(std::chrono::milliseconds limit) {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(limit.count())) <= 0) {
      return std::nullopt;
    }
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, n));
  }

private:
  int fd_ = -1;
  bool ok_ = false;
};

}  // namespace velmora::cast::stable_dlna::testing
