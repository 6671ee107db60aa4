// Both responders against a real UDP peer inside a network namespace of the test's own, where
// the fixed ports 8296 and 8297 belong to this test alone.
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "local_servers/discovery/discovery_responder.h"
#include "records/json/value.h"
#include "support/event_count.h"
#include "support/netns.h"

namespace velmora::discovery {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;
using velmora::testing::Netns;

TEST(DiscoveryRequest, IsAPlainSearchForTypeOne) {
  struct Case {
    std::string datagram;
    std::uint16_t from_port;
    bool answered;
  };

  const Case cases[] = {
      {R"({"type":1})", 40000, true},
      {R"({"type": 1,"role":"x"})", 40000, true},
      {R"({"type":10})", 40000, true},
      {R"({"type":123})", 40000, true},
      {R"(garbage "type":1 garbage)", 40000, true},
      {R"({"type" :1})", 40000, false},
      {R"({"type":"1"})", 40000, false},
      {R"({"type":2})", 40000, false},
      {R"({"type":  1})", 40000, false},
      {"", 40000, false},
      {"hello", 40000, false},
      // Replies and datagrams from responder ports are never answered: no reply loops.
      {R"({"data":{"id":"pc-8296"},"type":1})", 40000, false},
      {R"({"type":1})", 8296, false},
      {R"({"type":1})", 8297, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_answer(c.datagram, c.from_port), c.answered)
        << c.datagram << " " << c.from_port;
  }
}

TEST(DiscoveryReply, MembersInKeyOrderAndTheTransferPortTwice) {
  EXPECT_EQ(discovery_reply({ResponderKind::media, "Study PC", "windows", 8296}),
            R"({"data":{"device_type":"pc","id":"pc-8296","name":"Study PC","platform":"windows",)"
            R"("service_role":"share"},"type":1})");
  EXPECT_EQ(
      discovery_reply({ResponderKind::transfer, "PC-File-Transfer", "windows", 40123}),
      R"({"data":{"device_type":"pc","id":"pc-file-transfer-40123","name":"PC-File-Transfer",)"
      R"("platform":"windows","service_role":"file_transfer","webdav_port":40123},"type":1})");
  EXPECT_NE(
      discovery_reply({ResponderKind::media, "名\"字", "windows", 8296}).find(R"("name":"名\"字")"),
      std::string::npos);
}

// One namespace with its loopback up; the responders' sockets and the peer live there.
class ResponderNetns : public ::testing::Test {
protected:
  void SetUp() override {
    auto made = Netns::create(velmora::testing::unique_netns_name("disc"));
    if (!made && made.error().not_permitted) {
      GTEST_SKIP() << made.error().text;
    }
    ASSERT_TRUE(made) << made.error().text;
    netns_.emplace(std::move(*made));
    ASSERT_TRUE(velmora::testing::run_ip({"-n", netns_->name(), "link", "set", "lo", "up"}));
  }

  void TearDown() override {
    if (runner_.joinable()) {
      io_.stop();
      runner_.join();
    }
  }

  // A socket bound inside the namespace.
  udp::socket bound(std::uint16_t port, bool any = false) {
    std::optional<udp::socket> socket;
    auto done = netns_->run_inside([&] {
      if (any) {
        auto made = bind_discovery_socket(io_.get_executor(), port);
        if (made) {
          socket.emplace(std::move(*made));
        }
        return;
      }
      socket.emplace(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    });
    EXPECT_TRUE(done) << done.error();
    EXPECT_TRUE(socket);
    return std::move(*socket);
  }

  void run() {
    runner_ = std::thread([this] { io_.run(); });
  }

  // Sends `datagram` from `peer` to 127.0.0.1:`port`; the reply, or none within `wait`.
  static std::optional<std::string> ask(udp::socket& peer,
                                        std::uint16_t port,
                                        const std::string& datagram,
                                        std::chrono::milliseconds wait = 2s) {
    peer.send_to(asio::buffer(datagram), udp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    pollfd ready{peer.native_handle(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) {
      return std::nullopt;
    }
    char buffer[2048];
    ssize_t n = ::recv(peer.native_handle(), buffer, sizeof buffer, 0);
    if (n < 0) {
      return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(n));
  }

  std::optional<Netns> netns_;
  asio::io_context io_;
  std::thread runner_;
};

TEST_F(ResponderNetns, BothPortsAnswerOneRequestEachAndStopFreesThePorts) {
  auto [media_stop, media_stopped] = webdav::make_stop_channel();
  auto [transfer_stop, transfer_stopped] = webdav::make_stop_channel();
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  MediaResponderOptions options{.print_line = [&](std::string_view line) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(line);
  }};
  velmora::testing::EventCount ended;
  asio::co_spawn(io_,
                 media_discovery_responder(bound(kMediaDiscoveryPort, true),
                                           {ResponderKind::media, "Study PC", "windows", 8296},
                                           media_stopped, options),
                 [&](std::exception_ptr) { ended.add(); });
  asio::co_spawn(io_,
                 transfer_discovery_responder(
                     bound(kTransferDiscoveryPort, true),
                     {ResponderKind::transfer, "Study PC", "windows", 40123}, transfer_stopped),
                 [&](std::exception_ptr) { ended.add(); });
  run();

  udp::socket peer = bound(0);
  const std::string media_reply =
      R"({"data":{"device_type":"pc","id":"pc-8296","name":"Study PC","platform":"windows",)"
      R"("service_role":"share"},"type":1})";
  for (const std::string& datagram :
       {std::string(R"({"type":1})"), std::string(1024 - 8, ' ') + R"("type":1)"}) {
    EXPECT_EQ(ask(peer, kMediaDiscoveryPort, datagram), media_reply) << datagram.size();
  }
  auto transfer = ask(peer, kTransferDiscoveryPort, R"({"type": 1})");
  ASSERT_TRUE(transfer);
  auto parsed = json::parse(*transfer);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["data"]["webdav_port"], 40123);
  EXPECT_EQ((*parsed)["data"]["id"], "pc-file-transfer-40123");
  EXPECT_EQ((*parsed)["data"].size(), 6u);

  // Not requests: no answer, and the responders go on listening.
  for (const std::string& datagram :
       {std::string(), std::string("hello"), std::string(R"({"type":2})"), media_reply}) {
    EXPECT_FALSE(ask(peer, kMediaDiscoveryPort, datagram, 300ms)) << datagram;
    EXPECT_FALSE(ask(peer, kTransferDiscoveryPort, datagram, 300ms)) << datagram;
  }
  // Past the buffer the rest is not looked at.
  EXPECT_FALSE(ask(peer, kMediaDiscoveryPort, std::string(1024, ' ') + R"("type":1)", 300ms));
  EXPECT_TRUE(ask(peer, kTransferDiscoveryPort, R"({"type":1})"));

  media_stop.send();
  EXPECT_EQ(ended.await_at_least(1), 1U);

  // A datagram from a responder's port is not answered, so two responders never feed each other.
  udp::socket from_media_port = bound(kMediaDiscoveryPort);
  EXPECT_FALSE(ask(from_media_port, kTransferDiscoveryPort, R"({"type":1})", 300ms));
  from_media_port.close();

  transfer_stop = webdav::StopSender();  // a dropped handle stops too
  EXPECT_EQ(ended.await_at_least(2), 2U);
  {
    std::lock_guard lock(lines_mutex);
    EXPECT_EQ(lines, (std::vector<std::string>{"UDP Discovery Responder listening on 8296",
                                               "UDP Discovery Responder stopped"}));
  }
  // Both ports are free again.
  bound(kMediaDiscoveryPort, true);
  bound(kTransferDiscoveryPort, true);
}

// With IP_RECVERR the port-unreachable answer to a reply sent to a port nobody holds is the next
// receive's error: the transfer responder ends, the media responder answers on.
TEST_F(ResponderNetns, AReceiveErrorEndsOnlyTheTransferResponder) {
  auto [media_stop, media_stopped] = webdav::make_stop_channel();
  auto [transfer_stop, transfer_stopped] = webdav::make_stop_channel();
  std::atomic<bool> media_ended{false};
  velmora::testing::EventCount transfer_ended;
  auto with_errors = [this](std::uint16_t port) {
    udp::socket socket = bound(port, true);
    int on = 1;
    ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    return socket;
  };
  asio::co_spawn(io_,
                 media_discovery_responder(with_errors(kMediaDiscoveryPort),
                                           {ResponderKind::media, "m", "windows", 8296},
                                           media_stopped, {.print_line = {}}),
                 [&](std::exception_ptr) { media_ended = true; });
  asio::co_spawn(io_,
                 transfer_discovery_responder(with_errors(kTransferDiscoveryPort),
                                              {ResponderKind::transfer, "t", "windows", 1},
                                              transfer_stopped),
                 [&](std::exception_ptr) { transfer_ended.add(); });
  run();
  // A request from a port nobody holds, written as a raw UDP datagram.
  for (std::uint16_t port : {kMediaDiscoveryPort, kTransferDiscoveryPort}) {
    auto sent = netns_->run_inside([port] {
      const std::string payload = R"({"type":1})";
      std::string datagram(8, '\0');
      const std::uint16_t from = htons(40999);
      const std::uint16_t to = htons(port);
      const std::uint16_t length = htons(static_cast<std::uint16_t>(8 + payload.size()));
      std::memcpy(datagram.data(), &from, 2);
      std::memcpy(datagram.data() + 2, &to, 2);
      std::memcpy(datagram.data() + 4, &length, 2);  // checksum 0: none, as IPv4 allows
      datagram += payload;
      int raw = ::socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
      ASSERT_GE(raw, 0);
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(::sendto(raw, datagram.data(), datagram.size(), 0,
                         reinterpret_cast<const sockaddr*>(&target), sizeof target),
                static_cast<ssize_t>(datagram.size()));
      ::close(raw);
    });
    ASSERT_TRUE(sent) << sent.error();
  }
  EXPECT_EQ(transfer_ended.await_at_least(1), 1U);
  udp::socket peer = bound(0);
  EXPECT_FALSE(ask(peer, kTransferDiscoveryPort, R"({"type":1})", 300ms));
  EXPECT_TRUE(ask(peer, kMediaDiscoveryPort, R"({"type":1})"));
  EXPECT_FALSE(media_ended.load());
  media_stop.send();
}

TEST_F(ResponderNetns, ABindOnATakenPortFailsWithTheSystemText) {
  udp::socket holder = bound(kTransferDiscoveryPort, true);
  std::optional<std::string> failure;
  auto done = netns_->run_inside([&] {
    auto second = bind_discovery_socket(io_.get_executor(), kTransferDiscoveryPort);
    if (!second) {
      failure = second.error();
    }
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(failure, "Address already in use (os error 98)");
}

}  // namespace
}  // namespace velmora::discovery
