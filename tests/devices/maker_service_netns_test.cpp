// The application's record as a peer sees it: "pc" (10.77.0.1, host name DESKTOP-AB12CD in a
// UTS namespace, the advertisement program) and "tv" (10.77.0.2, avahi-browse and an HTTP
// client), each namespace with its own system bus and avahi-daemon in a private folder.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "fakes/temp_folder.h"
#include "support/await_state.h"
#include "support/mdns_daemons.h"
#include "support/netns.h"

namespace velmora::devices {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;
using velmora::testing::MdnsDaemons;
using velmora::testing::Netns;
using velmora::testing::program;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits for `done` to hold; the daemons and the probe take a few seconds.
template <class Check>
bool await(Check done) {
  return velmora::testing::await_state(done, velmora::testing::kStateLimit, 50ms);
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

std::string get_manifest(const Netns& tv, std::uint16_t port, std::string& content_type) {
  std::string body;
  auto done = tv.run_inside([&] {
    asio::io_context io;
    beast::tcp_stream stream(io);
    beast::error_code error;
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("10.77.0.1"), port), error);
    if (error) {
      return;
    }
    http::request<http::empty_body> request{http::verb::get, "/manifest", 11};
    request.set(http::field::host, "10.77.0.1");
    http::write(stream, request, error);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response, error);
    if (!error) {
      content_type = std::string(response[http::field::content_type]);
      body = response.body();
    }
  });
  return done ? body : std::string();
}

TEST(MakerServiceNetns, PeerResolvesRefreshesAndSeesTheWithdrawal) {
  auto pc = Netns::create(velmora::testing::unique_netns_name("mspc"));
  if (!pc && pc.error().not_permitted) {
    GTEST_SKIP() << pc.error().text;
  }
  ASSERT_TRUE(pc) << pc.error().text;
  auto tv = Netns::create(velmora::testing::unique_netns_name("mstv"));
  ASSERT_TRUE(tv) << tv.error().text;
  ASSERT_TRUE(velmora::testing::add_veth_pair({&*pc, "lan0", "10.77.0.1/24"},
                                              {&*tv, "tv0", "10.77.0.2/24"}));
  MdnsDaemons pc_daemons(*pc, "lan0", "pcdaemon");
  ASSERT_FALSE(pc_daemons.failure()) << *pc_daemons.failure();
  MdnsDaemons tv_daemons(*tv, "tv0", "tvdaemon");
  ASSERT_FALSE(tv_daemons.failure()) << *tv_daemons.failure();

  velmora::testing::TempFolder out;
  const fs::path notes = out.path() / "notes";
  const fs::path child_log = out.path() / "child.log";
  auto child = pc->spawn(program({"unshare", "-u", "sh", "-c",
                                  "hostname DESKTOP-AB12CD && exec \"$1\" \"$2\" 2>\"$3\"", "sh",
                                  VELMORA_MAKER_SERVICE_CHILD, notes.string(), child_log.string()},
                                 {{"DBUS_SYSTEM_BUS_ADDRESS", pc_daemons.bus_address()}}));
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(await([&] { return read_text(notes).find("port=") != std::string::npos; }))
      << read_text(child_log);
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(read_text(notes).substr(5)));
  ASSERT_NE(port, 0) << read_text(child_log);

  const std::vector<std::pair<std::string, std::string>> tv_env = {
      {"DBUS_SYSTEM_BUS_ADDRESS", tv_daemons.bus_address()}};
  auto resolved = base::run(
      tv->inside(program({"avahi-browse", "-rpt", "_nerva._udp"}, tv_env, base::Stdio::capture)),
      30s);
  ASSERT_TRUE(resolved) << resolved.error();
  std::string record;
  std::istringstream lines(resolved->out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("=;")) {
      record = line;
    }
  }
  const std::string p = std::to_string(port);
  ASSERT_EQ(record.rfind("=;tv0;IPv4;VelmoraCast_Service_desktop-ab12cd;_nerva._udp;local;"
                         "velmoracast-desktop-ab12cd.local;10.77.0.1;" +
                             p + ";",
                         0),
            0U)
      << resolved->out;
  for (const char* txt : {"\"pkg=tv.zuno.velmora.cast.pc\"", "\"channel=official\"",
                          "\"app=velmoracast\"", "\"device_type=pc\"", "\"platform=windows\""}) {
    EXPECT_NE(record.find(txt), std::string::npos) << txt;
  }
  EXPECT_EQ(count_of(record, "=\""), 0U);
  EXPECT_EQ(count_of(record, "\" \"") + 1, 5U) << record;

  std::string content_type;
  const std::string manifest = get_manifest(*tv, port, content_type);
  EXPECT_EQ(content_type, "application/json");
  EXPECT_NE(manifest.find("\"name\":\"DESKTOP-AB12CD\""), std::string::npos) << manifest;

  // A browser left running in "tv" sees the refresh as a removal and an addition.
  const fs::path seen = out.path() / "browse";
  auto browser = tv->spawn(program(
      {"sh", "-c", "exec avahi-browse -p _nerva._udp >\"$1\"", "sh", seen.string()}, tv_env));
  ASSERT_TRUE(browser) << browser.error();
  ASSERT_TRUE(await([&] { return count_of(read_text(seen), "+;tv0;IPv4;") == 1; }));
  child->signal(SIGUSR1);
  ASSERT_TRUE(await([&] { return read_text(notes).find("refreshed") != std::string::npos; }))
      << read_text(notes);
  ASSERT_TRUE(await([&] {
    const std::string text = read_text(seen);
    return count_of(text, "-;tv0;IPv4;") == 1 && count_of(text, "+;tv0;IPv4;") == 2;
  })) << read_text(seen);
  const std::string after_refresh = read_text(seen);
  EXPECT_LT(after_refresh.find("-;tv0;"), after_refresh.rfind("+;tv0;"));

  child->signal(SIGUSR2);
  ASSERT_TRUE(await([&] { return read_text(notes).find("reregistered") != std::string::npos; }));
  ASSERT_TRUE(await([&] {
    const std::string text = read_text(seen);
    return count_of(text, "-;tv0;IPv4;") == 2 && count_of(text, "+;tv0;IPv4;") == 3;
  })) << read_text(seen);

  child->signal(SIGTERM);
  ASSERT_TRUE(await([&] { return read_text(notes).find("exited") != std::string::npos; }))
      << read_text(child_log);
  ASSERT_TRUE(await([&] { return count_of(read_text(seen), "-;tv0;IPv4;") == 3; }))
      << read_text(seen);
  const std::string log = read_text(child_log);
  EXPECT_NE(log.find("[VelmoraService] 通用接口服务已注销"), std::string::npos) << log;
  EXPECT_NE(log.find("[VelmoraService] 通用接口服务已停止"), std::string::npos) << log;
  EXPECT_TRUE(get_manifest(*tv, port, content_type).empty());
}

}  // namespace
}  // namespace velmora::devices
