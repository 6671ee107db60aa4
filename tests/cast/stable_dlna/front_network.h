// Test fixture: the computer ("pc", the front on the bridge br0 10.78.0.23/24 and the fake
// library on its loopback) and a controller ("cp", 10.78.0.2/24 on cp0) on one link of the
// bridge; a test may add a stranger ("st", 10.78.0.66/24 on st0) on another. Every namespace is
// made by the test; the front and every peer socket are made on threads inside them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cast/stable_dlna/fake_library.h"
#include "cast/stable_dlna/front.h"
#include "fakes/captured_log.h"
#include "support/netns.h"

namespace velmora::cast::stable_dlna::testing {

inline constexpr const char* kFrontIp = "10.78.0.23";
inline constexpr const char* kControllerIp = "10.78.0.2";
inline constexpr const char* kStrangerIp = "10.78.0.66";
inline constexpr const char* kUuid = "3f2c9a1e-5b7d-4c8e-9f01-23456789abcd";
inline constexpr const char* kStableSegment = "3f2c9a1e5b7d4c8e9f0123456789abcd";
inline constexpr const char* kSegment1 = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kSegment2 = "fedcba9876543210fedcba9876543210";

inline StableDlnaConfig front_config() {
  return StableDlnaConfig{kUuid, "Study & <PC>", kFrontIp, 49183, 49190};
}

// A socket connected from inside `ns`; -1 when it could not connect.
inline int connect_inside(const velmora::testing::Netns& ns,
                          const std::string& ip,
                          std::uint16_t port,
                          const char* source_ip = nullptr) {
  int fd = -1;
  auto entered = ns.run_inside([&] {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (source_ip != nullptr) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      inet_pton(AF_INET, source_ip, &source.sin_addr);
      ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      fd = -1;
    }
  });
  return entered ? fd : -1;
}

// Sends `request` and reads until the peer closes (15 s at most); the socket is closed.
inline std::string send_and_read(int fd, const std::string& request) {
  timeval limit{15, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char chunk[8192];
  ssize_t n;
  while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

class FrontNetwork : public ::testing::Test {
protected:
  void SetUp() override {
    using velmora::testing::Netns;
    auto pc = Netns::create(velmora::testing::unique_netns_name("velmora-pc-"));
    if (!pc && pc.error().not_permitted) {
      GTEST_SKIP() << pc.error().text;
    }
    ASSERT_TRUE(pc) << pc.error().text;
    pc_.emplace(std::move(*pc));
    auto cp = Netns::create(velmora::testing::unique_netns_name("velmora-cp-"));
    ASSERT_TRUE(cp) << cp.error().text;
    cp_.emplace(std::move(*cp));
    for (const auto* ns : {&*pc_, &*cp_}) {
      ASSERT_TRUE(velmora::testing::run_ip({"-n", ns->name(), "link", "set", "lo", "up"}));
    }
    // Without snooping the bridge floods multicast to every link, as a home switch does.
    for (std::vector<std::string> step :
         {std::vector<std::string>{"link", "add", "br0", "type", "bridge", "mcast_snooping", "0"},
          {"addr", "add", "10.78.0.23/24", "dev", "br0"},
          {"link", "set", "br0", "up"}}) {
      step.insert(step.begin(), {"-n", pc_->name()});
      ASSERT_TRUE(velmora::testing::run_ip(step));
    }
    ASSERT_NO_FATAL_FAILURE(join_lan(*cp_, "lan0", "cp0", "10.78.0.2/24"));
  }

  // A namespace of its own on the bridge: `link` on the computer's side, `peer_link` with
  // `address` on the other.
  void join_lan(const velmora::testing::Netns& ns,
                const std::string& link,
                const std::string& peer_link,
                const std::string& address) {
    using velmora::testing::run_ip;
    const std::string pc = pc_->name();
    ASSERT_TRUE(run_ip({"-n", pc, "link", "add", link, "type", "veth", "peer", "name", peer_link,
                        "netns", ns.name()}));
    ASSERT_TRUE(run_ip({"-n", pc, "link", "set", link, "master", "br0", "up"}));
    ASSERT_TRUE(run_ip({"-n", ns.name(), "addr", "add", address, "dev", peer_link}));
    ASSERT_TRUE(run_ip({"-n", ns.name(), "link", "set", peer_link, "up"}));
    using Link = std::pair<const velmora::testing::Netns*, std::string>;
    for (const Link& end : {Link{&*pc_, link}, Link{&ns, peer_link}, Link{&*pc_, "br0"}}) {
      auto running = velmora::testing::await_link_running(*end.first, end.second);
      ASSERT_TRUE(running) << running.error();
    }
  }

  // The stranger's namespace, on the bridge with 10.78.0.66.
  void add_stranger() {
    auto st = velmora::testing::Netns::create(velmora::testing::unique_netns_name("velmora-st-"));
    ASSERT_TRUE(st) << st.error().text;
    st_.emplace(std::move(*st));
    ASSERT_TRUE(velmora::testing::run_ip({"-n", st_->name(), "link", "set", "lo", "up"}));
    ASSERT_NO_FATAL_FAILURE(join_lan(*st_, "lan1", "st0", "10.78.0.66/24"));
  }

  void TearDown() override {
    stop_stable_dlna(std::move(front_));
    EXPECT_TRUE(join_stable_dlna_threads(std::chrono::seconds(12)));
    library_.reset();
  }

  // The fake library on the computer's loopback.
  void start_library(FakeLibrary::Script script) {
    std::expected<std::unique_ptr<FakeLibrary>, std::string> made;
    ASSERT_TRUE(pc_->run_inside([&] { made = FakeLibrary::listen(std::move(script)); }));
    ASSERT_TRUE(made) << made.error();
    library_ = std::move(*made);
  }

  // A library that answers the root description under `segment` and 200 to everything else.
  void start_plain_library(const std::string& segment = kSegment1) {
    start_library([segment](const LibraryRequest& r) {
      if (r.method == "GET" && r.target == "/") {
        return LibraryReply{library_answer("200 OK", root_description(segment))};
      }
      return LibraryReply{library_answer("200 OK", "<ok/>")};
    });
  }

  std::expected<StableDlnaFrontPtr, std::string>
  start_front_on_pc(const StableDlnaConfig& config = front_config()) {
    std::expected<StableDlnaFrontPtr, std::string> started = std::unexpected("not entered");
    auto entered = pc_->run_inside([&] { started = start_stable_dlna(config); });
    if (!entered) {
      return std::unexpected(entered.error());
    }
    return started;
  }

  void start_front(const StableDlnaConfig& config = front_config()) {
    auto started = start_front_on_pc(config);
    ASSERT_TRUE(started) << started.error();
    front_ = *started;
  }

  // True once a log record holds `needle`; false after 5 s.
  bool await_log(const std::string& needle) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (log_.count_containing(needle) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // One exchange from the controller with the front (or any address of the computer).
  std::string from_controller(const std::string& request,
                              std::uint16_t port = 49183,
                              const std::string& ip = kFrontIp) {
    int fd = connect_inside(*cp_, ip, port);
    EXPECT_GE(fd, 0) << "no connection to " << ip << ":" << port;
    return fd < 0 ? std::string() : send_and_read(fd, request);
  }

  std::vector<LibraryRequest> library_requests() const {
    return library_ ? library_->requests() : std::vector<LibraryRequest>{};
  }

  velmora::testing::CapturedLog log_;
  std::optional<velmora::testing::Netns> pc_;
  std::optional<velmora::testing::Netns> cp_;
  std::optional<velmora::testing::Netns> st_;
  std::unique_ptr<FakeLibrary> library_;
  StableDlnaFrontPtr front_;
};

}  // namespace velmora::cast::stable_dlna::testing
