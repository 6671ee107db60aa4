// The harness's WebSocket bridge against a real Beast client on loopback: the listen address,
// the page origin, a client that stops reading, and a call longer than the message limit.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "records/json/value.h"
#include "tests/harness/harness_process.h"

namespace velmora::harness {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using testing::HarnessProcess;
using Ws = websocket::stream<tcp::socket>;

constexpr std::size_t kMessageLimit = 16 * 1024 * 1024;

std::filesystem::path make_temp_dir() {
  std::string templ = (std::filesystem::temp_directory_path() / "velmora-harness-XXXXXX").string();
  return ::mkdtemp(templ.data());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads until the answer with `id`, skipping events.
json::Value read_answer(Ws& ws, const json::Value& id) {
  for (;;) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    auto value = json::parse(beast::buffers_to_string(buffer.data()));
    if (value && !value->contains("event") && (*value)["id"] == id) {
      return *value;
    }
  }
}

// The harness with both transports: stdio drives it while WebSocket clients are tested.
class WsBridge : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    harness_ = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--listen", "127.0.0.1:0", "--stdio", "--data-dir", dir_.string()},
        (dir_ / "stderr.txt").string());
    ASSERT_TRUE(harness_->started());
    auto first = harness_->read_line();
    const std::string prefix = "LISTENING http://127.0.0.1:";
    ASSERT_TRUE(first && first->starts_with(prefix)) << first.value_or("(nothing)");
    port_ = static_cast<unsigned short>(std::stoi(first->substr(prefix.size())));
  }

  void TearDown() override {
    harness_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The handshake's answer; `origin` empty sends none, as a program that is not a page.
  std::unique_ptr<Ws> connect(const std::string& origin, websocket::response_type* response) {
    auto ws = std::make_unique<Ws>(ioc_);
    ws->next_layer().connect({asio::ip::make_address("127.0.0.1"), port_});
    ws->set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
      if (!origin.empty()) {
        request.set(http::field::origin, origin);
      }
    }));
    beast::error_code ec;
    ws->handshake(*response, "127.0.0.1:" + std::to_string(port_), "/ipc", ec);
    return ws;
  }

  std::unique_ptr<Ws> open() {
    websocket::response_type response;
    auto ws = connect(own_origin(), &response);
    EXPECT_EQ(response.result(), http::status::switching_protocols);
    return ws;
  }

  json::Value stdio_call(int id, const std::string& cmd, json::Value args) {
    harness_->write_line(json::write_compact({{"id", id}, {"cmd", cmd}, {"args", args}}));
    for (;;) {
      auto line = harness_->read_line();
      if (!line) {
        ADD_FAILURE() << "no stdio answer for " << cmd;
        return nullptr;
      }
      // Events of 1 MiB pass here too: only answers are parsed.
      if (line->starts_with(R"({"event":)")) {
        continue;
      }
      auto value = json::parse(*line);
      if (value && (*value)["id"] == id) {
        return *value;
      }
    }
  }

  std::filesystem::path dir_;
  std::unique_ptr<HarnessProcess> harness_;
  asio::io_context ioc_;
  unsigned short port_ = 0;
};

TEST_F(WsBridge, OnlyItsOwnPageOrAProgramWithoutOriginMayConnect) {
  struct Case {
    std::string origin;
    bool accepted;
  };

  const Case cases[] = {
      {own_origin(), true},
      {"http://localhost:" + std::to_string(port_), true},
      {"", true},
      {"http://evil.example", false},
      {"http://127.0.0.1:" + std::to_string(port_ == 1 ? 2 : port_ - 1), false},
      {"https://127.0.0.1:" + std::to_string(port_), false},
      {"http://127.0.0.1.evil.example:" + std::to_string(port_), false},
      {"null", false},
  };
  int id = 1;
  for (const auto& c : cases) {
    websocket::response_type response;
    auto ws = connect(c.origin, &response);
    if (c.accepted) {
      ASSERT_EQ(response.result(), http::status::switching_protocols) << c.origin;
      ws->write(asio::buffer(
          json::write_compact({{"id", id}, {"cmd", "plugin:os|platform"}, {"args", {}}})));
      EXPECT_EQ(read_answer(*ws, id)["result"], "linux") << c.origin;
    } else {
      EXPECT_EQ(response.result(), http::status::forbidden) << c.origin;
    }
    ++id;
  }
  EXPECT_NE(read_file(dir_ / "stderr.txt")
                .find("harness: refused a bridge connection from origin http://evil.example"),
            std::string::npos);
}

TEST_F(WsBridge, AMessageOverTheLimitIsAnsweredAndTheConnectionStays) {
  auto ws = open();
  // Exactly at the limit it is still a call.
  std::string head = R"({"args":{"pad":")";
  std::string tail = R"("},"cmd":"plugin:os|platform","id":1})";
  ws->write(
      asio::buffer(head + std::string(kMessageLimit - head.size() - tail.size(), 'x') + tail));
  EXPECT_EQ(read_answer(*ws, 1)["result"], "linux");

  std::string over =
      R"({"id":2,"cmd":"plugin:os|platform","args":")" + std::string(kMessageLimit, 'x') + R"("})";
  ws->write(asio::buffer(over));
  ws->write(asio::buffer(std::string(R"({"id":3,"cmd":"plugin:os|platform"})")));
  beast::flat_buffer buffer;
  ws->read(buffer);
  auto refusal = json::parse(beast::buffers_to_string(buffer.data()));
  ASSERT_TRUE(refusal);
  EXPECT_EQ((*refusal)["id"], nullptr);
  EXPECT_EQ((*refusal)["ok"], false);
  EXPECT_EQ((*refusal)["error"], "invalid message: " + std::to_string(over.size()) +
                                     " bytes, more than " + std::to_string(kMessageLimit));
  EXPECT_EQ(read_answer(*ws, 3)["result"], "linux");
}

TEST_F(WsBridge, AClientThatStopsReadingIsDroppedNotBuffered) {
  auto idle = open();
  idle->write(asio::buffer(std::string(R"({"id":1,"cmd":"plugin:os|platform"})")));
  ASSERT_EQ(read_answer(*idle, 1)["result"], "linux");  // attached

  // 80 events of 1 MiB: far more than the bound plus what the sockets hold.
  constexpr int kEvents = 80;
  const std::string payload(1024 * 1024, 'x');
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_EQ(
        stdio_call(100 + i, "__harness_emit", {{"event", "flood"}, {"payload", payload}})["ok"],
        true);
  }
  // Events are posted before each emit answers; a later call's answer comes after all of them.
  ASSERT_EQ(stdio_call(99, "plugin:os|platform", json::Value::object())["result"], "linux");

  // Reading now, the idle client finds its stream ended before the flood did.
  int fd = idle->next_layer().native_handle();
  std::size_t received = 0;
  bool ended = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) {
      break;
    }
    char chunk[65536];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      ended = true;
      break;
    }
    received += static_cast<std::size_t>(n);
  }
  EXPECT_TRUE(ended) << received << " bytes read, then nothing";
  EXPECT_LT(received, kEvents * payload.size());
  EXPECT_NE(read_file(dir_ / "stderr.txt").find("harness: dropped a bridge client of window main"),
            std::string::npos);

  // The harness goes on serving.
  auto next = open();
  next->write(asio::buffer(std::string(R"({"id":2,"cmd":"plugin:os|platform"})")));
  EXPECT_EQ(read_answer(*next, 2)["result"], "linux");
}

class WsBridgeListen : public ::testing::TestWithParam<std::string> {};

TEST_P(WsBridgeListen, RefusesAnAddressBeyondLoopback) {
  auto dir = make_temp_dir();
  HarnessProcess harness({"--listen", GetParam(), "--data-dir", dir.string()},
                         (dir / "stderr.txt").string());
  ASSERT_TRUE(harness.started());
  EXPECT_EQ(harness.wait_exit(std::chrono::seconds(30)), 1);
  EXPECT_NE(read_file(dir / "stderr.txt").find("refusing to listen on"), std::string::npos)
      << read_file(dir / "stderr.txt");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Addresses,
                         WsBridgeListen,
                         ::testing::Values("0.0.0.0:0", "[::]:0", "192.0.2.1:0"));

}  // namespace
}  // namespace velmora::harness
