// Device search against peers in namespaces the test makes: "pc" (lan0 10.77.0.1/24, a default
// route into the veth) runs the harness, "tv" (10.77.0.2/24) holds UDP responders that count
// every request by port and destination and answer with a fixed reply.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "devices/device_search.h"
#include "devices/netns_harness.h"
#include "platform/mdns/mdns.h"
#include "records/json/value.h"
#include "support/mdns_daemons.h"
#include "support/netns.h"

namespace velmora::devices {
namespace {

using namespace std::chrono_literals;
using velmora::testing::Fd;
using velmora::testing::NetHarness;
using velmora::testing::Netns;
using velmora::testing::NetnsFailure;
using velmora::testing::PcAndTv;
using velmora::testing::run_ip;

std::expected<PcAndTv, NetnsFailure> make_pc_and_tv() {
  auto made = velmora::testing::make_pc_and_tv();
  if (!made) {
    return std::unexpected(made.error());
  }
  PcAndTv net = std::move(*made);
  if (auto veth = velmora::testing::add_veth_pair({&net.pc, "lan0", "10.77.0.1/24"},
                                                  {&net.tv, "peer0", "10.77.0.2/24"});
      !veth) {
    return std::unexpected(veth.error());
  }
  if (auto route = run_ip(
          {"-n", net.pc.name(), "route", "add", "default", "via", "10.77.0.2", "dev", "lan0"});
      !route) {
    return std::unexpected(route.error());
  }
  return net;
}

#define MAKE_PC_AND_TV(var)                                                                        \
  auto var = make_pc_and_tv();                                                                     \
  if (!var && var.error().not_permitted) {                                                         \
    GTEST_SKIP() << "network namespaces cannot be made here: " << var.error().text;                \
  }                                                                                                \
  ASSERT_TRUE(var) << var.error().text

struct Peer {
  std::uint16_t port;
  std::optional<std::string> reply;  // sent back for every request
};

// UDP sockets on 0.0.0.0 in one namespace (and a TCP listener on 5990 when asked), served by
// one thread until the holder ends. Events: "tcp 5990" or "udp PORT to DESTINATION".
class Responders {
public:
  Responders(const Netns& netns, std::vector<Peer> peers, bool tcp_5990 = false)
      : peers_(std::move(peers)) {
    auto made = netns.run_inside([&] {
      for (const auto& peer : peers_) {
        udp_.emplace_back(bound(SOCK_DGRAM, peer.port));
        int on = 1;
        ::setsockopt(udp_.back().get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
      }
      if (tcp_5990) {
        tcp_ = bound(SOCK_STREAM, 5990);
        ::listen(tcp_.get(), 8);
      }
    });
    EXPECT_TRUE(made) << made.error();
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    wake_read_ = Fd(pipe_fds[0]);
    wake_write_ = Fd(pipe_fds[1]);
    thread_ = std::thread([this] { serve(); });
  }

  ~Responders() {
    (void)!::write(wake_write_.get(), "x", 1);
    thread_.join();
  }

  Responders(const Responders&) = delete;
  Responders& operator=(const Responders&) = delete;

  // Read after the search answered: every request was served before its reply went out.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  int count(std::uint16_t port) {
    int n = 0;
    for (const auto& e : events()) {
      n += e.starts_with("udp " + std::to_string(port) + " ");
    }
    return n;
  }

  // The destinations of the requests on `port`, in arrival order.
  std::vector<std::string> destinations(std::uint16_t port) {
    std::vector<std::string> out;
    const std::string prefix = "udp " + std::to_string(port) + " to ";
    for (const auto& e : events()) {
      if (e.starts_with(prefix)) {
        out.push_back(e.substr(prefix.size()));
      }
    }
    return out;
  }

private:
  static Fd bound(int type, std::uint16_t port) {
    Fd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << "port " << port;
    return fd;
  }

  void serve() {
    for (;;) {
      std::vector<pollfd> fds{{wake_read_.get(), POLLIN, 0}};
      if (tcp_.get() >= 0) {
        fds.push_back({tcp_.get(), POLLIN, 0});
      }
      for (const auto& fd : udp_) {
        fds.push_back({fd.get(), POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        continue;
      }
      if (fds[0].revents != 0) {
        return;
      }
      // The listener first: a connection queued before a datagram stays ahead of it.
      std::size_t at = 1;
      if (tcp_.get() >= 0) {
        if (fds[at++].revents != 0) {
          Fd accepted(::accept4(tcp_.get(), nullptr, nullptr, SOCK_CLOEXEC));
          record("tcp 5990");
        }
      }
      for (std::size_t i = 0; i < udp_.size(); ++i, ++at) {
        if (fds[at].revents != 0) {
          answer(udp_[i].get(), peers_[i]);
        }
      }
    }
  }

  void answer(int fd, const Peer& peer) {
    char data[2048];
    char control[256];
    sockaddr_in from{};
    iovec io{data, sizeof data};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (::recvmsg(fd, &msg, 0) < 0) {
      return;
    }
    std::string destination = "?";
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        char text[INET_ADDRSTRLEN];
        destination = ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
      }
    }
    record("udp " + std::to_string(peer.port) + " to " + destination);
    if (peer.reply) {
      ::sendto(fd, peer.reply->data(), peer.reply->size(), 0, reinterpret_cast<sockaddr*>(&from),
               sizeof from);
    }
  }

  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  std::vector<Peer> peers_;
  std::vector<Fd> udp_;
  Fd tcp_;
  Fd wake_read_;
  Fd wake_write_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::thread thread_;
};

json::Value device(json::Value id,
                   const std::string& name,
                   std::uint16_t port,
                   const std::string& type,
                   json::Value role = nullptr,
                   json::Value platform = nullptr,
                   json::Value running = json::Value::array()) {
  return {{"id", id},
          {"name", name},
          {"ip", "10.77.0.2"},
          {"port", port},
          {"model", "Unknown"},
          {"device_type", type},
          {"service_role", role},
          {"platform", platform},
          {"running_apps", running}};
}

// The harness in "pc" may not reach a system bus (and an mDNS daemon) outside the namespaces.
class NoSystemBus {
public:
  NoSystemBus() {
    if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
      saved_ = old;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velmora-no-bus", 1);
  }

  ~NoSystemBus() {
    if (saved_) {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }

  NoSystemBus(const NoSystemBus&) = delete;
  NoSystemBus& operator=(const NoSystemBus&) = delete;

private:
  std::optional<std::string> saved_;
};

const std::string kTv =
    R"({"type":1,"data":{"name":"Living TV","id":"tv-1","running":["com.ovcast.app"]}})";
const std::string kForged = "x\n[Backend] Found device: 6.6.6.6";

TEST(DeviceSearchInNamespace, RequestsByModeAndRepliesByPort) {
  MAKE_PC_AND_TV(net);
  NoSystemBus no_bus;
  NetHarness harness(net->pc);
  ASSERT_TRUE(harness.started());

  {
    SCOPED_TRACE("casting: three requests on each port, two entries, own replies ignored");
    Responders tv(net->tv, {{52358, kTv}, {52359, kTv}, {5990, kTv}, {8296, {}}, {8297, {}}});
    Responders own(net->pc, {{52359, R"({"type":1,"data":{"name":"Me"}})"}});
    auto answer = harness.call("search_devices", {{"mode", "casting"}});
    EXPECT_EQ(tv.destinations(52358),
              (std::vector<std::string>{"255.255.255.255", "10.77.0.255", "10.77.0.2"}));
    EXPECT_EQ(tv.destinations(52359), tv.destinations(52358));
    EXPECT_EQ(tv.count(5990) + tv.count(8296) + tv.count(8297), 0);
    const json::Value running = json::Value::array({"com.ovcast.app"});
    EXPECT_EQ(
        answer["result"],
        json::Value::array({device("tv-1", "Living TV", 52358, "tv", nullptr, nullptr, running),
                            device("tv-1", "Living TV", 52359, "tv", nullptr, nullptr, running)}))
        << json::write_compact(answer);
    // The sweep skips the own address; the broadcasts that loop back are answered and ignored.
    for (const auto& to : own.destinations(52359)) {
      EXPECT_NE(to, "10.77.0.1");
    }
    EXPECT_NE(harness.log_text().find("[Backend] Ignoring local device: 10.77.0.1"),
              std::string::npos);
  }
  {
    SCOPED_TRACE("casting with a known address: its requests first, no TCP test");
    Responders tv(net->tv, {{52358, {}}, {52359, {}}}, true);
    auto answer = harness.call("search_devices", {{"mode", "casting"}, {"knownIp", "10.77.0.2"}});
    EXPECT_EQ(tv.destinations(52358), (std::vector<std::string>{"10.77.0.2", "255.255.255.255",
                                                                "10.77.0.255", "10.77.0.2"}));
    EXPECT_EQ(tv.count(52359), 4);
    EXPECT_EQ(tv.events().front(), "udp 52358 to 10.77.0.2");
    EXPECT_EQ(answer["result"], json::Value::array());
  }
  {
    SCOPED_TRACE("all with a known address: TCP test, then twice the casting requests");
    Responders tv(net->tv,
                  {{52358, kTv},
                   {52359, R"({"type":2,"data":{"name":"not a reply"}})"},
                   {5990, kForged},
                   {8296, R"({"type":1,"data":{"name":"Desk","platform":" Darwin "}})"},
                   {8297, R"({"type":1,"data":{"name":"Desk","webdav_port":18297,)"
                          R"("service_role":"file_transfer"}})"}},
                  true);
    auto answer = harness.call("search_devices", {{"mode", "all"}, {"knownIp", "10.77.0.2"}});
    ASSERT_FALSE(tv.events().empty());
    EXPECT_EQ(tv.events().front(), "tcp 5990");
    EXPECT_EQ(tv.destinations(52358).front(), "10.77.0.2");
    EXPECT_EQ(tv.count(52358), 8);  // 2 direct, 4 broadcast, 2 sweep
    EXPECT_EQ(tv.count(52359), 8);
    for (std::uint16_t port : {5990, 8296, 8297}) {
      EXPECT_EQ(tv.count(port), 4) << port;
    }
    // The television's own answer replaces the "Known Device" entry in its place.
    EXPECT_EQ(answer["result"],
              json::Value::array({device("tv-1", "Living TV", 5990, "tv", nullptr, nullptr,
                                         json::Value::array({"com.ovcast.app"})),
                                  device(nullptr, "Desk", 8296, "pc", nullptr, "mac"),
                                  device(nullptr, "Desk", 18297, "pc", "file_transfer")}))
        << json::write_compact(answer);
    auto log = harness.log_text();
    EXPECT_NE(log.find("[Backend] Received UDP from 10.77.0.2:5990: x\\n[Backend] Found device: "
                       "6.6.6.6"),
              std::string::npos);
    EXPECT_EQ(log.find("\n[Backend] Found device: 6.6.6.6"), std::string::npos);
    EXPECT_NE(log.find("[Backend] Known device 10.77.0.2 is accessible on 5990"),
              std::string::npos);
  }
  {
    SCOPED_TRACE("all without a known address: three requests per port, six on the twice-listed");
    Responders tv(net->tv, {{52358, {}}, {52359, {}}, {5990, {}}, {8296, {}}, {8297, {}}}, true);
    auto answer = harness.call("search_devices", {{"mode", "all"}});
    EXPECT_EQ(tv.count(52358), 6);
    EXPECT_EQ(tv.count(52359), 6);
    for (std::uint16_t port : {5990, 8296, 8297}) {
      EXPECT_EQ(tv.count(port), 3) << port;
    }
    EXPECT_EQ(tv.events().front().rfind("udp ", 0), 0u);  // no TCP test
    EXPECT_EQ(answer["result"], json::Value::array());
  }
  {
    SCOPED_TRACE("file_transfer: library and inbox of one computer are two entries");
    Responders tv(net->tv,
                  {{8296, R"({"type":1,"data":{"name":"PC","service_role":"Share"}})"},
                   {8297, R"({"type":1,"data":{"name":"PC","service_role":"file_transfer"}})"},
                   {5990, R"({"type":1,"data":{"id":"n","name":"Box","device_type":" NAS "}})"}});
    auto answer = harness.call("search_devices", {{"mode", "file_transfer"}});
    EXPECT_EQ(tv.count(8296), 3);
    EXPECT_EQ(tv.count(5990), 3);
    // A reply's own device type wins over its port's.
    EXPECT_EQ(answer["result"],
              json::Value::array({device("n", "Box", 5990, "nas"),
                                  device(nullptr, "PC", 8296, "pc", "share"),
                                  device(nullptr, "PC", 8297, "pc", "file_transfer")}))
        << json::write_compact(answer);
  }
  {
    SCOPED_TRACE("an unknown mode sends nothing, not even to the known address");
    Responders tv(net->tv, {{52358, kTv}, {52359, kTv}, {5990, kTv}, {8296, {}}, {8297, {}}}, true);
    const auto start = std::chrono::steady_clock::now();
    auto answer = harness.call("search_devices", {{"mode", "Casting"}, {"knownIp", "10.77.0.2"}});
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(answer["result"], json::Value::array());
    EXPECT_TRUE(tv.events().empty());
  }
}

// A WebDAV service avahi-publish announces in "tv" reaches the harness's search in "pc".
TEST(DeviceSearchInNamespace, PublishedWebdavServiceArrivesByMdns) {
  MAKE_PC_AND_TV(net);
  velmora::testing::MdnsDaemons pc_daemons(net->pc, "lan0", "pcdaemon");
  ASSERT_FALSE(pc_daemons.failure()) << *pc_daemons.failure();
  velmora::testing::MdnsDaemons tv_daemons(net->tv, "peer0", "tvdaemon");
  ASSERT_FALSE(tv_daemons.failure()) << *tv_daemons.failure();
  auto publisher = net->tv.spawn(velmora::testing::program(
      {"avahi-publish", "-s", "TV Files", "_webdav._tcp", "8296", "platform=Linux"},
      {{"DBUS_SYSTEM_BUS_ADDRESS", tv_daemons.bus_address()}}, base::Stdio::null));
  ASSERT_TRUE(publisher) << publisher.error();
  // Until pc's daemon holds the service, so the search's short window finds it in its cache.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", pc_daemons.bus_address().c_str(), 1);
  auto seen = mdns::browse("_webdav._tcp.local.", 4s);
  ASSERT_TRUE(seen && seen->size() == 1U);
  NetHarness harness(net->pc);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_TRUE(harness.started());
  auto answer = harness.call("search_devices", {{"mode", "file_transfer"}});
  json::Value expected = device("mdns-10.77.0.2", "tvdaemon.local", 8296, "pc", nullptr, "linux");
  expected["model"] = "MediaServer";
  EXPECT_EQ(answer["result"], json::Value::array({expected})) << json::write_compact(answer);
}

TEST(DeviceSearch, PortsByModeAndLoggedPayloads) {
  using Ports = std::vector<std::uint16_t>;
  EXPECT_EQ(discovery_ports("casting"), (Ports{52358, 52359}));
  EXPECT_EQ(discovery_ports("all"), (Ports{52358, 52359, 5990, 8296, 8297, 52358, 52359}));
  EXPECT_EQ(discovery_ports("file_transfer"), (Ports{5990, 8296, 8297, 52358, 52359}));
  EXPECT_EQ(discovery_ports("Casting"), Ports{});

  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"{\"type\":1}", "{\"type\":1}"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"\x1b[31mred", "\\u{1b}[31mred"},
      {"back\\slash", "back\\\\slash"},
      {"next\xc2\x85line", "next\\u{85}line"},
      {"\xe7\x94\xb5\xe8\xa7\x86", "\xe7\x94\xb5\xe8\xa7\x86"},
      {std::string_view("nul\0x", 5), "nul\\u{0}x"},
  };

  for (const auto& c : cases) {
    EXPECT_EQ(escape_control_characters(c.in), c.out) << c.in;
  }
}

// The mDNS step with a browser that answers fixed services, run in this process inside "pc".
TEST(DeviceSearchInNamespace, MdnsServicesBecomeDevices) {
  MAKE_PC_AND_TV(net);
  const std::vector<MdnsService> services = {
      {"Desk._webdav._tcp.local.", "desk.local.", {"10.77.0.2"}, 8296, {{"platform", "Linux"}}},
      {"Self._webdav._tcp.local.", "self.local.", {"10.77.0.1"}, 8296, {}},
      {"Bare._webdav._tcp.local.", "bare.local.", {}, 8296, {}},
      {"Odd._webdav._tcp.local.", "odd.local.", {"10.77.0.3"}, 9999, {}},
      {"Inbox._webdav._tcp.local.",
       "inbox.local..",
       {"10.77.0.4"},
       9999,
       {{"service_role", " File_Transfer"}}},
  };

  struct Case {
    const char* mode;
    bool browser;
    const char* expected;
  } cases[] = {
      {"file_transfer", true,
       R"([{"id":"mdns-10.77.0.2","name":"desk.local","ip":"10.77.0.2","port":8296,)"
       R"("model":"MediaServer","device_type":"pc","service_role":null,"platform":"linux",)"
       R"("running_apps":[]},{"id":"mdns-10.77.0.4","name":"inbox.local","ip":"10.77.0.4",)"
       R"("port":9999,"model":"MediaServer","device_type":"other",)"
       R"("service_role":"file_transfer","platform":null,"running_apps":[]}])"},
      {"file_transfer", false, "[]"},
      {"casting", true, "[]"},
  };

  for (const auto& c : cases) {
    std::vector<std::string> browsed;
    DeviceSearchSettings settings;
    settings.browse =
        [&](std::string_view type,
            std::chrono::milliseconds window) -> std::optional<std::vector<MdnsService>> {
      browsed.push_back(std::string(type) + " " + std::to_string(window.count()));
      if (!c.browser) {
        return std::nullopt;
      }
      return services;
    };
    std::optional<std::expected<std::vector<DiscoveredDevice>, std::string>> result;
    ASSERT_TRUE(net->pc.run_inside([&] {
      boost::asio::io_context io;
      boost::asio::co_spawn(io, search_devices(std::string(c.mode), std::nullopt, settings),
                            [&](std::exception_ptr, auto answer) { result = std::move(answer); });
      io.run();
    }));
    ASSERT_TRUE(result && *result) << c.mode;
    EXPECT_EQ(encode_discovered_devices(**result), c.expected) << c.mode << c.browser;
    EXPECT_EQ(browsed, std::string_view(c.mode) == "casting"
                           ? std::vector<std::string>{}
                           : std::vector<std::string>{"_webdav._tcp.local. 500"});
  }
}

}  // namespace
}  // namespace velmora::devices
