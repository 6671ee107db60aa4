// send_command through the harness to a UDP socket on 127.0.0.1 of a namespace of the test's
// own, so that a name lookup never leaves it either.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "integration/fake_android_tv/tv_world.h"

namespace velmora::tv_console {
namespace {

using velmora::testing::Fd;

// A UDP socket on 127.0.0.1 inside the world's namespace.
Fd udp_receiver(const testing::TvWorld& world, std::uint16_t& port) {
  Fd fd;
  EXPECT_TRUE(world.netns().run_inside([&] {
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
      fd = std::move(s);
    }
  }));
  return fd;
}

// The next datagram, or nothing within 10 s.
std::optional<std::string> receive(const Fd& fd) {
  pollfd p{fd.get(), POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) {
    return std::nullopt;
  }
  char buffer[65536];
  auto got = ::recv(fd.get(), buffer, sizeof buffer, 0);
  return got < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, got));
}

TEST(SendCommand, ExactDatagrams) {
  MAKE_TV_WORLD(world);
  std::uint16_t port = 0;
  Fd receiver = udp_receiver(world, port);
  ASSERT_GE(receiver.get(), 0);

  struct Case {
    const char* name;
    const char* host;
    const char* event_name;
    const char* event_data;
    const char* datagram;
  };

  const Case cases[] = {
      {"event_data's action is dropped, keys sorted", "127.0.0.1", "start_ov",
       R"({"pkg":"com.tv.app","from":"pc","splash":false,"action":"other"})",
       R"({"data":{"action":"start_ov","from":"pc","pkg":"com.tv.app","splash":false},)"
       R"("device":"device","from":"pc_cast","type":2})"},
      {"null event_data", "127.0.0.1", "ov_cmd", "null",
       R"({"data":{"action":"ov_cmd"},"device":"device","from":"pc_cast","type":2})"},
      {"a text adds nothing", "127.0.0.1", "ov_cmd", R"("x")",
       R"({"data":{"action":"ov_cmd"},"device":"device","from":"pc_cast","type":2})"},
      {"nested, upper case first, numbers kept", "127.0.0.1", "ov_cmd",
       R"({"b":{"y":[1,-2,3.25],"X":{"q":null,"p":true}},"a":18446744073709551615,"Z":0})",
       R"({"data":{"Z":0,"a":18446744073709551615,"action":"ov_cmd",)"
       R"("b":{"X":{"p":true,"q":null},"y":[1,-2,3.25]}},"device":"device","from":"pc_cast",)"
       R"("type":2})"},
      {"raw UTF-8 and a host name", "localhost", "APP_PUSH_STREAM",
       R"({"deviceName":"客厅 \"电视\"","rtsp":"rtsp://10.0.0.2:8554/live"})",
       R"({"data":{"action":"APP_PUSH_STREAM","deviceName":"客厅 \"电视\"",)"
       R"("rtsp":"rtsp://10.0.0.2:8554/live"},"device":"device","from":"pc_cast","type":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value params = {{"device_ip", c.host},
                          {"device_port", port},
                          {"event_name", c.event_name},
                          {"event_data", *json::parse(c.event_data)},
                          {"device_id", "ignored"}};
    EXPECT_EQ(world.text("send_command", {{"params", params}}), "ok: null");
    EXPECT_EQ(receive(receiver), std::optional<std::string>(c.datagram));
  }
  const std::string log = world.log_text();
  EXPECT_NE(log.find("[Backend] send_command called: SendCommandParams { device_ip: \"127.0.0.1\", "
                     "device_port: " +
                     std::to_string(port) + ", event_name: \"ov_cmd\", event_data: null }"),
            std::string::npos);
  EXPECT_NE(log.find("[Backend] Port " + std::to_string(port) +
                     " detected, sending STANDARD OvCommand (type: 2)"),
            std::string::npos);
  EXPECT_NE(log.find("[Backend] Sending UDP packet to localhost:" + std::to_string(port) + ": "),
            std::string::npos);
}

TEST(SendCommand, NothingListeningAndNoSuchName) {
  MAKE_TV_WORLD(world);
  std::uint16_t port = 0;
  {
    Fd closed = udp_receiver(world, port);  // a port that was just freed
  }
  json::Value params = {{"device_ip", "127.0.0.1"},
                        {"device_port", port},
                        {"event_name", "start_ov"},
                        {"event_data", json::Value::object()}};
  EXPECT_EQ(world.text("send_command", {{"params", params}}), "ok: null");

  params["device_ip"] = "no-such-television.invalid";
  auto answer = world.call("send_command", {{"params", params}});
  ASSERT_EQ(answer["ok"], false);
  const std::string error = answer["error"].get<std::string>();
  EXPECT_FALSE(error.empty());
  EXPECT_NE(world.log_text().find("[Backend] Failed to send UDP packet: " + error),
            std::string::npos)
      << error;

  // A wrong type fails at argument reading, naming the key.
  params["device_port"] = 70000;
  auto wrong = world.text("send_command", {{"params", params}});
  EXPECT_TRUE(wrong.starts_with("error: invalid args `params` for command `send_command`: "))
      << wrong;
}

}  // namespace
}  // namespace velmora::tv_console
