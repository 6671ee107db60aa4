// The manifest server with a real HTTP client on loopback, and the advertisement's steps against
// a recording responder (the real daemon-less responder for the start failure).
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include "devices/manifest_server.h"
#include "fakes/captured_log.h"
#include "fakes/fake_network_query.h"
#include "fakes/raw_http.h"
#include "local_servers/webdav/http_server.h"
#include "support/await_state.h"
#include "support/footprint.h"

namespace velmora::devices {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

TEST(MakerServiceHostId, FollowsTheHostName) {
  const struct {
    std::string host_name;
    std::string id;
  } cases[] = {
      {"DESKTOP-AB12CD", "desktop-ab12cd"},
      {"Lab PC_01", "lab-pc-01"},
      {"--Büro--", "b-ro"},
      {"客厅电脑", "pc"},
      {"PC", "pc"},
      {"a..b", "a-b"},
      {"", "pc"},
  };

  for (const auto& c : cases) {
    EXPECT_EQ(maker_service_host_id(c.host_name), c.id) << c.host_name;
  }
  velmora::testing::FakeNetworkQuery unnamed;
  EXPECT_EQ(maker_service_host_name(unnamed), "PC");
  unnamed.name = "DESKTOP-AB12CD";
  const MakerServiceNames names = maker_service_names(unnamed);
  EXPECT_EQ(names.instance_name, "VelmoraCast_Service_desktop-ab12cd");
  EXPECT_EQ(names.host_name, "velmoracast-desktop-ab12cd.local.");
}

// Records what it was asked; each step can be made to fail.
struct ResponderLog {
  std::vector<std::string> calls;
  std::vector<records::MdnsServiceInfo> registered;
  std::optional<std::string> fail_register;
  std::optional<std::string> fail_unregister;
  int created = 0;
};

class RecordingResponder : public mdns::Responder {
public:
  explicit RecordingResponder(std::shared_ptr<ResponderLog> log) : log_(std::move(log)) {}

  std::expected<void, std::string> register_service(const records::MdnsServiceInfo& info) override {
    log_->calls.push_back("register " + info.full_name);
    if (log_->fail_register) {
      return std::unexpected(*log_->fail_register);
    }
    log_->registered.push_back(info);
    return {};
  }

  std::expected<void, std::string> unregister(std::string_view full_name) override {
    log_->calls.push_back("unregister " + std::string(full_name));
    if (log_->fail_unregister) {
      return std::unexpected(*log_->fail_unregister);
    }
    return {};
  }

  std::expected<void, std::string> shutdown() override {
    log_->calls.emplace_back("shutdown");
    return {};
  }

private:
  std::shared_ptr<ResponderLog> log_;
};

constexpr char kFullName[] = "VelmoraCast_Service_desktop-ab12cd._nerva._udp.local.";

class MakerServiceTest : public ::testing::Test {
protected:
  MakerServiceTest() {
    network_.name = "DESKTOP-AB12CD";
    deps_.service = &states_.velmora_service;
    deps_.media_server = &states_.media_server;
    deps_.transfer_server = &states_.transfer_server;
    deps_.receiver = &states_.receiver;
    deps_.network = &network_;
    deps_.blocking = &blocking_;
    deps_.list_adapters = [this] {
      return adapters_;
    };
    deps_.default_route_address = [this] {
      return route_;
    };
    deps_.app_identifier = "tv.zuno.velmora.cast.pc";
    deps_.version = "1.5.663";
    deps_.create_responder = [log = responder_log_]() {
      ++log->created;
      return std::expected<mdns::ResponderPtr, std::string>(
          std::make_shared<RecordingResponder>(log));
    };
    for (auto& worker : workers_) {
      worker = std::thread([this] { io_.run(); });
    }
  }

  ~MakerServiceTest() override {
    maker_service_unregister(deps_);
    work_.reset();
    for (auto& worker : workers_) {
      worker.join();
    }
    blocking_.join();
  }

  std::expected<void, std::string> start() {
    return asio::co_spawn(io_, start_maker_service(deps_), asio::use_future).get();
  }

  template <class Task>
  void run(Task task) {
    asio::co_spawn(io_, std::move(task), asio::use_future).get();
  }

  std::uint16_t port() { return (*states_.velmora_service.manifest_port.lock_or_abort()).value(); }

  http::response<http::string_body> request(http::verb verb, const std::string& target) {
    asio::io_context client;
    beast::tcp_stream stream(client);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()));
    http::request<http::empty_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.skip(verb == http::verb::head);
    http::read(stream, buffer, parser);
    return parser.release();
  }

  // Waits for a log record the server writes from its own task.
  bool await_log(const std::string& needle) {
    return velmora::testing::await_state([&] { return log_.count_containing(needle) > 0; });
  }

  velmora::testing::CapturedLog log_;
  velmora::testing::FakeNetworkQuery network_;
  std::expected<std::vector<records::NetworkAdapterInfo>, std::string> adapters_ =
      std::unexpected("no adapter table");
  std::expected<std::string, std::string> route_ = std::unexpected("no route");
  app::AppStates states_;
  std::shared_ptr<ResponderLog> responder_log_ = std::make_shared<ResponderLog>();
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  asio::thread_pool blocking_{2};
  MakerServiceDeps deps_;
  std::thread workers_[2];
};

constexpr char kIdleManifest[] =
    R"({"app":"velmoracast","capabilities":{"cast":{"available":false},)"
    R"("fileTransfer":{"available":false},"media":{"available":false}},"deviceType":"pc",)"
    R"("name":"DESKTOP-AB12CD","platform":"windows","version":"1.5.663"})";

TEST_F(MakerServiceTest, ServesTheManifestAndRegistersTheRecord) {
  ASSERT_TRUE(start());
  const std::uint16_t listening = port();
  EXPECT_NE(listening, 0);

  auto get = request(http::verb::get, "/manifest");
  EXPECT_EQ(get.result_int(), 200);
  EXPECT_EQ(get[http::field::content_type], "application/json");
  EXPECT_EQ(get.body(), kIdleManifest);

  auto head = request(http::verb::head, "/manifest");
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head[http::field::content_type], "application/json");
  EXPECT_EQ(head[http::field::content_length], std::to_string(get.body().size()));
  EXPECT_TRUE(head.body().empty());

  auto post = request(http::verb::post, "/manifest");
  EXPECT_EQ(post.result_int(), 405);
  const std::string allow(post[http::field::allow]);
  EXPECT_NE(allow.find("GET"), std::string::npos);
  EXPECT_NE(allow.find("HEAD"), std::string::npos);

  auto root = request(http::verb::get, "/");
  EXPECT_EQ(root.result_int(), 404);
  EXPECT_TRUE(root.body().empty());

  ASSERT_EQ(responder_log_->registered.size(), 1U);
  const auto& info = responder_log_->registered[0];
  EXPECT_EQ(info.full_name, kFullName);
  EXPECT_EQ(info.host_name, "velmoracast-desktop-ab12cd.local.");
  EXPECT_EQ(info.port, listening);
  ASSERT_EQ(info.addresses.size(), 1U);
  EXPECT_EQ(info.addresses[0].to_string(), "127.0.0.1");
  const std::map<std::string, std::string> txt{{"app", "velmoracast"},
                                               {"channel", "official"},
                                               {"device_type", "pc"},
                                               {"pkg", "tv.zuno.velmora.cast.pc"},
                                               {"platform", "windows"}};
  EXPECT_EQ(info.txt_properties, txt);
  EXPECT_EQ(*states_.velmora_service.registered_fullname.lock_or_abort(), kFullName);
  const std::string p = std::to_string(listening);
  EXPECT_EQ(log_.count_containing("info|[VelmoraService] 通用接口服务已就绪 "
                                  "instance=VelmoraCast_Service_desktop-ab12cd "
                                  "host=velmoracast-desktop-ab12cd.local. ips=[127.0.0.1] port=" +
                                  p + " manifest=127.0.0.1:" + p + "/manifest"),
            1U);
}

TEST_F(MakerServiceTest, AddressListKeepsConnectedIpv4Once) {
  using Adapters = std::vector<records::NetworkAdapterInfo>;
  const auto adapter = [](std::string ip, std::string status = "connected") {
    records::NetworkAdapterInfo info;
    info.ip = std::move(ip);
    info.status = std::move(status);
    return info;
  };

  const struct {
    std::expected<Adapters, std::string> adapters;
    std::expected<std::string, std::string> route;
    std::string addresses;
  } cases[] = {
      {Adapters{adapter("192.168.1.20"), adapter("10.0.0.5"), adapter("192.168.1.20")},
       "172.16.0.9", "192.168.1.20,10.0.0.5"},
      {Adapters{adapter("127.0.0.2"), adapter("fe80::1"), adapter("192.168.1.7", "disconnected"),
                adapter("")},
       "172.16.0.9", "172.16.0.9"},
      {std::unexpected("no table"), "172.16.0.9", "172.16.0.9"},
      {Adapters{}, std::unexpected("no route"), "127.0.0.1"},
  };

  for (const auto& c : cases) {
    adapters_ = c.adapters;
    route_ = c.route;
    EXPECT_EQ(maker_service_addresses(deps_), c.addresses);
  }
}

TEST_F(MakerServiceTest, ChannelComesFromTheEnvironment) {
  const struct {
    const char* value;
    std::string channel;
  } cases[] = {{"  beta  ", "beta"}, {"   ", "official"}, {nullptr, "official"}};

  for (const auto& c : cases) {
    if (c.value != nullptr) {
      ::setenv("BUILD_CHANNEL", c.value, 1);
    } else {
      ::unsetenv("BUILD_CHANNEL");
    }
    auto info = maker_service_info(deps_, 1, "127.0.0.1", "i", "h.local.");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->txt_properties.at("channel"), c.channel);
  }
  ::unsetenv("BUILD_CHANNEL");
  EXPECT_EQ(maker_service_info(deps_, 1, "not-an-address", "i", "h.local.")
                .error()
                .rfind("构造 mDNS 服务信息失败: ", 0),
            0U);
}

TEST_F(MakerServiceTest, CapabilitiesFollowTheRunningServers) {
  const auto capabilities = [this] {
    return manifest_handler(deps_)["capabilities"];
  };
  {
    auto receiver = states_.receiver.shared->lock_or_abort();
    receiver->running = true;
  }
  EXPECT_EQ(
      json::write_compact(capabilities()["cast"]),
      R"({"available":true,"bindIp":null,"signalingPath":"/cast/request","signalingPort":null})");
  {
    auto receiver = states_.receiver.shared->lock_or_abort();
    receiver->status.bind_ip = "10.77.0.1";
    receiver->status.signaling_port = 27181;
  }
  EXPECT_EQ(
      json::write_compact(capabilities()["cast"]),
      R"({"available":true,"bindIp":"10.77.0.1","signalingPath":"/cast/request","signalingPort":27181})");

  *states_.media_server.server.lock_or_abort() = std::make_shared<int>(1);
  EXPECT_EQ(json::write_compact(capabilities()["media"]), R"({"available":true,"port":null})");
  records::MediaServerConfig config;
  config.port = 8090;
  *states_.media_server.settings.lock_or_abort() = config;
  EXPECT_EQ(json::write_compact(capabilities()["media"]), R"({"available":true,"port":8090})");

  *states_.transfer_server.server.lock_or_abort() = std::make_shared<webdav::StopSender>();
  EXPECT_EQ(json::write_compact(capabilities()["fileTransfer"]), R"({"available":false})");
  *states_.transfer_server.service_info.lock_or_abort() =
      json::Value{{"ip", "10.77.0.1"}, {"path", "/"}, {"port", 8297}, {"serviceRole", "x"}};
  EXPECT_EQ(json::write_compact(capabilities()["fileTransfer"]),
            R"({"available":true,"port":8297})");

  // A task that failed inside a lock leaves it poisoned: that capability reads as unavailable.
  const auto poison = [](auto& mutex) {
    try {
      auto guard = mutex.lock_or_abort();
      throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
  };
  poison(*states_.receiver.shared);
  poison(states_.media_server.settings);
  EXPECT_EQ(json::write_compact(capabilities()["cast"]), R"({"available":false})");
  EXPECT_EQ(json::write_compact(capabilities()["media"]), R"({"available":true,"port":null})");
  poison(states_.media_server.server);
  EXPECT_EQ(json::write_compact(capabilities()["media"]), R"({"available":false})");
}

// Each malformed request is answered with its status and a close; the next client is served.
TEST_F(MakerServiceTest, MalformedRequestsAreRefusedThenClosed) {
  ASSERT_TRUE(start());
  for (const auto& c : velmora::testing::malformed_requests("/manifest")) {
    SCOPED_TRACE(c.name);
    auto answer = velmora::testing::raw_http_exchange("127.0.0.1", port(), c.request);
    EXPECT_EQ(answer.status, c.status) << answer.text.substr(0, 200);
    EXPECT_TRUE(answer.closed);
  }
  EXPECT_EQ(request(http::verb::get, "/manifest").body(), kIdleManifest);
}

TEST_F(MakerServiceTest, ConnectionsAreCappedPerPeerAndInAll) {
  ASSERT_TRUE(start());
  EXPECT_EQ(velmora::testing::connection_cap_failure(
                port(), "GET /manifest HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                R"("version":"1.5.663"})", kMaxManifestConnectionsPerPeer, kMaxManifestConnections),
            "");
}

TEST_F(MakerServiceTest, ExitWithdrawalStopsTheServer) {
  ASSERT_TRUE(start());
  const std::uint16_t listening = port();
  maker_service_unregister(deps_);
  EXPECT_EQ(responder_log_->calls.back(), "shutdown");
  EXPECT_FALSE(states_.velmora_service.mdns_responder.lock_or_abort()->operator bool());
  EXPECT_FALSE(states_.velmora_service.registered_fullname.lock_or_abort()->has_value());
  EXPECT_FALSE(states_.velmora_service.manifest_port.lock_or_abort()->has_value());
  EXPECT_EQ(log_.count_containing("info|[VelmoraService] 通用接口服务已注销"), 1U);
  ASSERT_TRUE(await_log("info|[VelmoraService] 通用接口服务已停止"));
  asio::io_context client;
  tcp::socket socket(client);
  beast::error_code error;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), listening), error);
  EXPECT_TRUE(error);

  // Once more with nothing started: every field stays empty and the line is still written.
  maker_service_unregister(deps_);
  EXPECT_EQ(log_.count_containing("[VelmoraService] 通用接口服务已注销"), 2U);
}

// Start, one manifest request, the exit withdrawal: a hundred times over. Each stop counts once
// the server logged its end, when its acceptor and every connection are closed.
TEST_F(MakerServiceTest, AHundredStartsAndStopsLeaveNoDescriptorsOrThreadsBehind) {
  constexpr char kStopped[] = "info|[VelmoraService] 通用接口服务已停止";
  std::size_t stops = 0;
  const auto cycle = [&] {
    ASSERT_TRUE(start());
    EXPECT_EQ(request(http::verb::get, "/manifest").body(), kIdleManifest);
    maker_service_unregister(deps_);
    ++stops;
    ASSERT_TRUE(
        velmora::testing::await_state([&] { return log_.count_containing(kStopped) == stops; }));
  };
  // The runtime's reactor (its epoll, wake-up and timer descriptors) comes with its first
  // socket and stays; the first turn's last connection may close just after the line.
  { tcp::acceptor reactor_made(io_); }
  const velmora::testing::Footprint idle = velmora::testing::footprint(::getpid());
  cycle();
  const velmora::testing::Footprint before = velmora::testing::settled_footprint(::getpid(), idle);
  EXPECT_EQ(before.descriptors, idle.descriptors);
  EXPECT_EQ(before.threads, idle.threads);
  constexpr int kCycles = 100;
  for (int i = 0; i < kCycles && !HasFatalFailure(); ++i) {
    cycle();
  }
  const velmora::testing::Footprint after = velmora::testing::settled_footprint(::getpid(), before);
  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(responder_log_->created, kCycles + 1);
  std::cout << "manifest server, " << kCycles << " start/stop cycles: descriptors "
            << before.descriptors << " -> " << after.descriptors << ", threads " << before.threads
            << " -> " << after.threads << ", resident " << before.rss_kib << " -> " << after.rss_kib
            << " KiB\n";
}

TEST_F(MakerServiceTest, RefreshAnnouncesTheRecordAgain) {
  const struct {
    bool responder, name, port;
    std::string error;
  } refused[] = {
      {false, true, true, "mDNS 服务未启动"},
      {true, false, true, "mDNS 记录未注册"},
      {true, true, false, "通用接口端口未就绪"},
  };

  for (const auto& c : refused) {
    auto& service = states_.velmora_service;
    *service.mdns_responder.lock_or_abort() =
        c.responder ? std::make_shared<RecordingResponder>(responder_log_) : nullptr;
    *service.registered_fullname.lock_or_abort() =
        c.name ? std::optional<std::string>(kFullName) : std::nullopt;
    *service.manifest_port.lock_or_abort() =
        c.port ? std::optional<std::uint16_t>(4321) : std::nullopt;
    EXPECT_EQ(maker_service_refresh(deps_).error(), c.error);
  }
  EXPECT_TRUE(responder_log_->calls.empty());

  *states_.velmora_service.manifest_port.lock_or_abort() = 4321;
  ASSERT_TRUE(maker_service_refresh(deps_));
  EXPECT_EQ(responder_log_->calls,
            (std::vector<std::string>{std::string("unregister ") + kFullName,
                                      std::string("register ") + kFullName}));
  EXPECT_EQ(responder_log_->registered.back().port, 4321);
  EXPECT_EQ(log_.count_containing("info|[VelmoraService] 挂断兜底刷新完成（goodbye + 重新公告）"),
            1U);

  responder_log_->fail_register = "collision";
  EXPECT_EQ(maker_service_refresh(deps_).error(), "mDNS 重新公告失败: collision");
  responder_log_->fail_unregister = "gone";
  EXPECT_EQ(maker_service_refresh(deps_).error(), "gone");
  EXPECT_EQ(*states_.velmora_service.registered_fullname.lock_or_abort(), kFullName);
}

TEST_F(MakerServiceTest, ForcedReregistrationUsesANewResponder) {
  run(maker_service_force_reregister(deps_));
  EXPECT_EQ(responder_log_->created, 0);
  EXPECT_TRUE(log_.records().empty());

  ASSERT_TRUE(start());
  ASSERT_EQ(responder_log_->created, 1);
  run(maker_service_force_reregister(deps_));
  EXPECT_EQ(responder_log_->created, 2);
  EXPECT_EQ(responder_log_->calls,
            (std::vector<std::string>{std::string("register ") + kFullName, "shutdown",
                                      std::string("register ") + kFullName}));
  EXPECT_EQ(log_.count_containing(std::string("info|[VelmoraService] 强制重注册完成 fullname=") +
                                  kFullName + "（probe 期间约 1~2 秒搜索空窗）"),
            1U);

  // A failed registration leaves both fields empty and logs nothing.
  responder_log_->fail_register = "collision";
  run(maker_service_force_reregister(deps_));
  EXPECT_FALSE(states_.velmora_service.mdns_responder.lock_or_abort()->operator bool());
  EXPECT_FALSE(states_.velmora_service.registered_fullname.lock_or_abort()->has_value());
  EXPECT_EQ(log_.count_containing("强制重注册完成"), 1U);
}

TEST_F(MakerServiceTest, FailedRegistrationKeepsTheServerListening) {
  responder_log_->fail_register = "collision";
  EXPECT_EQ(start().error(), "注册 mDNS 记录失败: collision");
  EXPECT_EQ(responder_log_->calls.back(), "shutdown");
  EXPECT_FALSE(states_.velmora_service.mdns_responder.lock_or_abort()->operator bool());
  EXPECT_EQ(request(http::verb::get, "/manifest").result_int(), 200);
}

// No mDNS daemon behind the system bus: the real responder cannot start, the server answers.
TEST_F(MakerServiceTest, WithoutTheMdnsDaemonTheServerStillAnswers) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velmora-mdns-test-bus", 1);
  deps_.create_responder = mdns::create_responder;
  run(run_maker_service_start_task(deps_));
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string failure = log_.find("[VelmoraService] 通用接口服务启动失败: ");
  EXPECT_EQ(failure.rfind("error|[VelmoraService] 通用接口服务启动失败: mDNS 服务启动失败: ", 0),
            0U)
      << failure;
  EXPECT_EQ(request(http::verb::get, "/manifest").body(), kIdleManifest);
}

}  // namespace
}  // namespace velmora::devices
