// The shared HTTP server against what a stranger sends: heads it must refuse (and how), peers
// that trickle a byte at a time, and a flood of idle connections. The trickling and the flood
// come from a namespace of their own over a veth, as a host on the LAN would.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "raw_http.h"
#include "support/netns.h"
#include "test_server.h"

namespace velmora::webdav {
namespace {

namespace fs = std::filesystem;
using testing::exchange;
using testing::request_text;
using testing::TempDir;
using testing::TestServer;
using velmora::testing::Netns;

TEST(HttpHeads, MalformedOrOversizeHeadsAreAnsweredThenClosed) {
  TempDir root;
  std::ofstream(root.path() / "a.txt") << "abc";
  auto server = TestServer::start({.root = root.path()});
  ASSERT_TRUE(server) << server.error();

  struct Case {
    std::string name;
    std::string sent;
    int status;
  };

  const std::string get = "GET /a.txt HTTP/1.1\r\n";
  const std::string end = "Connection: close\r\n\r\n";
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string put = "PUT /c.txt HTTP/1.1\r\n" + host;
  const std::string big_propfind(1024 * 1024 + 1, ' ');
  const std::vector<Case> cases = {
      {"two Host fields", get + host + "Host: 10.0.0.9\r\n" + end, 400},
      {"Host with a blank", get + "Host: a b\r\n" + end, 400},
      {"Host with a path", get + "Host: 127.0.0.1/x\r\n" + end, 400},
      {"Host port not a number", get + "Host: 127.0.0.1:80a\r\n" + end, 400},
      {"a 64 KiB field", get + host + "X-Big: " + std::string(64 * 1024, 'a') + "\r\n" + end, 431},
      {"a 1 MiB field", get + host + "X-Big: " + std::string(1024 * 1024, 'a') + "\r\n" + end, 431},
      {"Content-Length -1", put + "Content-Length: -1\r\n" + end, 400},
      {"Content-Length 2^64", put + "Content-Length: 18446744073709551616\r\n" + end, 400},
      {"Content-Length twice", put + "Content-Length: 1\r\nContent-Length: 1\r\n" + end + "x", 400},
      {"Content-Length listed", put + "Content-Length: 1, 1\r\n" + end + "x", 400},
      {"Transfer-Encoding without chunked", put + "Transfer-Encoding: gzip\r\n" + end + "x", 400},
      {"chunked and a length", put + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n" + end,
       400},
      {"a bad chunk size", put + "Transfer-Encoding: chunked\r\n" + end + "zz\r\nabc\r\n0\r\n\r\n",
       400},
      {"an XML body past its limit",
       "PROPFIND / HTTP/1.1\r\n" + host + "Depth: 0\r\nContent-Length: " +
           std::to_string(big_propfind.size()) + "\r\n" + end + big_propfind,
       413},
      {"a plain request", get + host + end, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // exchange() reads until the server closes: every answer here ends its connection.
    const auto answer = exchange((*server)->port(), c.sent);
    EXPECT_EQ(answer.status, c.status) << answer.text.substr(0, 200);
    if (c.status != 200) {
      const auto connection = answer.headers.find("connection");
      ASSERT_NE(connection, answer.headers.end());
      EXPECT_EQ(connection->second, "close");
    }
  }
  EXPECT_FALSE(fs::exists(root.path() / "c.txt"));
}

// The server's listener in "pc" (10.78.0.1), the stranger's sockets in "lan" (10.78.0.2).
class StrangerOnTheLan : public ::testing::Test {
protected:
  void SetUp() override {
    auto pc = Netns::create(velmora::testing::unique_netns_name("htpc"));
    if (!pc && pc.error().not_permitted) {
      GTEST_SKIP() << pc.error().text;
    }
    ASSERT_TRUE(pc) << pc.error().text;
    pc_.emplace(std::move(*pc));
    auto lan = Netns::create(velmora::testing::unique_netns_name("htlan"));
    ASSERT_TRUE(lan) << lan.error().text;
    lan_.emplace(std::move(*lan));
    ASSERT_TRUE(velmora::testing::add_veth_pair({&*pc_, "htpc0", "10.78.0.1/24"},
                                                {&*lan_, "htlan0", "10.78.0.2/24"}));
    std::ofstream(root_.path() / "a.txt") << "abc";
  }

  void start(ServeOptions serve) {
    std::optional<TcpListener> listener;
    std::string failure;
    ASSERT_TRUE(pc_->run_inside([&] {
      auto bound = TcpListener::bind("10.78.0.1", 0);
      if (bound) {
        listener.emplace(std::move(*bound));
      } else {
        failure = bound.error();
      }
    }));
    ASSERT_TRUE(listener) << failure;
    auto started =
        TestServer::start({.root = root_.path(), .serve = serve, .listener = std::move(listener)});
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  // A connected socket of the stranger's, or -1.
  int connect_from_lan() {
    int fd = -1;
    EXPECT_TRUE(lan_->run_inside([&] { fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_->port());
    ::inet_pton(AF_INET, "10.78.0.1", &address.sin_addr);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      fd = -1;
    }
    return fd;
  }

  // One whole request from the stranger and the status of its answer (0 for none).
  int valid_request() {
    const int fd = connect_from_lan();
    if (fd < 0) {
      return 0;
    }
    const std::string sent = "GET /a.txt HTTP/1.1\r\nHost: 10.78.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
    std::string heard;
    char piece[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) {
        break;
      }
      const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
      if (got <= 0) {
        break;
      }
      heard.append(piece, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return testing::parse_answer(heard).status;
  }

  std::optional<Netns> pc_;
  std::optional<Netns> lan_;
  TempDir root_;
  std::unique_ptr<TestServer> server_;
};

// Whether the server has closed `fd` (after whatever it answered), or reset it.
bool closed_by_server(int fd) {
  char piece[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, piece, sizeof piece, MSG_DONTWAIT);
    if (got > 0) {
      continue;
    }
    return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

// 70 peers send one byte per 100 ms, some into a head and some into a body, against deadlines of
// one second: each is cut off once its head or body runs out of time however it trickles, while
// whole requests keep being answered.
TEST_F(StrangerOnTheLan, TricklingPeersAreCutOffWhileValidRequestsAreAnswered) {
  start({.head_deadline = std::chrono::seconds(1), .body_deadline = std::chrono::seconds(1)});
  constexpr int kPeers = 70;

  struct Peer {
    int fd = -1;
    int bytes = 0;  // sent after the head's start (or the body's)
    bool closed = false;
  };

  std::vector<Peer> peers(kPeers);
  for (int i = 0; i < kPeers; ++i) {
    peers[i].fd = connect_from_lan();
    ASSERT_GE(peers[i].fd, 0);
    const std::string start =
        i % 2 == 0 ? std::string("GET /a.txt HTTP/1.1\r\nHost: 10.78.0.1\r\nX-Slow: ")
                   : std::string("PUT /slow.bin HTTP/1.1\r\nHost: 10.78.0.1\r\n"
                                 "Content-Length: 100000\r\n\r\n");
    ::send(peers[i].fd, start.data(), start.size(), MSG_NOSIGNAL);
  }
  std::thread trickle([&] {
    // A byte per peer every 100 ms, the peers' own pace; between rounds it looks for closes.
    auto next_round = std::chrono::steady_clock::now();
    for (;;) {
      bool any_open = false;
      const bool sending = std::chrono::steady_clock::now() >= next_round;
      for (Peer& peer : peers) {
        if (peer.closed) {
          continue;
        }
        if (closed_by_server(peer.fd) || peer.bytes >= 300) {
          peer.closed = true;
          continue;
        }
        any_open = true;
        if (sending && ::send(peer.fd, "a", 1, MSG_NOSIGNAL) == 1) {
          ++peer.bytes;
        }
      }
      if (!any_open) {
        break;
      }
      if (sending) {
        next_round += std::chrono::milliseconds(100);
      }
      std::vector<pollfd> waits;
      for (const Peer& peer : peers) {
        if (!peer.closed) {
          waits.push_back({peer.fd, POLLIN | POLLRDHUP, 0});
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          next_round - std::chrono::steady_clock::now());
      ::poll(waits.data(), waits.size(), static_cast<int>(std::max<long>(0, left.count())));
    }
  });
  int answered = 0;
  constexpr int kValid = 20;
  for (int i = 0; i < kValid; ++i) {
    answered += valid_request() == 200 ? 1 : 0;
  }
  trickle.join();
  int most = 0;
  for (const Peer& peer : peers) {
    EXPECT_TRUE(peer.closed);
    EXPECT_LT(peer.bytes, 300) << "a trickling peer was never cut off";
    most = std::max(most, peer.bytes);
    ::close(peer.fd);
  }
  // One second at a byte per 100 ms is ten; the bound leaves room for a busy machine.
  EXPECT_LE(most, 40);
  EXPECT_EQ(answered, kValid);
  std::cout << "trickling peers: most bytes before the cut " << most << "; valid answered "
            << answered << " of " << kValid << "\n";
}

// 600 idle connections against a cap of 32: the oldest idle ones make room for new ones, so the
// open ones stay near the cap and every valid client is answered.
TEST_F(StrangerOnTheLan, AnIdleFloodStaysWithinTheCapAndValidClientsAreServed) {
  constexpr std::size_t kCap = 32;
  start({.max_connections = kCap});
  constexpr int kFlood = 600;
  std::vector<int> flood;
  for (int i = 0; i < kFlood; ++i) {
    const int fd = connect_from_lan();
    ASSERT_GE(fd, 0);
    flood.push_back(fd);
  }
  // Waits until the server's closes have all arrived: the open ones settle at the cap.
  auto still_open = [&] {
    std::size_t open = 0;
    for (const int fd : flood) {
      open += closed_by_server(fd) ? 0 : 1;
    }
    return open;
  };
  std::size_t open = still_open();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (open > kCap && std::chrono::steady_clock::now() < limit) {
    std::vector<pollfd> waits;
    for (const int fd : flood) {
      waits.push_back({fd, POLLIN | POLLRDHUP, 0});
    }
    ::poll(waits.data(), waits.size(), 200);
    open = still_open();
  }
  EXPECT_LE(open, kCap);
  // A valid client takes the place of the oldest idle one each time.
  int answered = 0;
  constexpr int kValid = 20;
  for (int i = 0; i < kValid; ++i) {
    answered += valid_request() == 200 ? 1 : 0;
  }
  EXPECT_LE(still_open(), kCap);
  for (const int fd : flood) {
    ::close(fd);
  }
  EXPECT_EQ(answered, kValid);
  std::cout << "idle flood of " << kFlood << ": " << open << " left open (cap " << kCap
            << "); valid answered " << answered << " of " << kValid << "\n";
}

}  // namespace
}  // namespace velmora::webdav
