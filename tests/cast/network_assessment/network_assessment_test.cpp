// assess_cast_network: the "infraFreq" rule on reply bodies, and the command through the harness
// in a namespace "pc" (10.77.0.1, default route into the veth) with fixture adapters, against
// stubs of the television's app on 27181 and 27180 in "tv" (10.77.0.2).
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "cast/network_assessment/network_assessment.h"
#include "fakes/loopback_http_server.h"
#include "fakes/temp_folder.h"
#include "harness/harness_process.h"
#include "records/json/value.h"
#include "support/netns.h"

namespace velmora::cast {
namespace {

using harness::testing::HarnessProcess;
using velmora::testing::CannedReply;
using velmora::testing::HttpExchange;
using velmora::testing::LoopbackHttpServer;
using velmora::testing::LoopbackListener;

constexpr std::string_view kProbePath = "/api/v1/p2p_capabilities";

TEST(InfraFreq, OnlyATopLevelIntegerCounts) {
  struct Case {
    std::string body;
    std::optional<std::int64_t> freq;
  };

  const std::vector<Case> cases = {
      {R"({"infraFreq":5180})", 5180},
      {R"({"infraFreq":-1,"other":true})", -1},
      {R"({"infraFreq":9223372036854775807})", 9223372036854775807LL},
      {R"({"infraFreq":9223372036854775808})", std::nullopt},
      {R"({"infraFreq":2437.0})", std::nullopt},
      {R"({"infraFreq":5e3})", std::nullopt},
      {R"({"infraFreq":"5180"})", std::nullopt},
      {R"({"infraFreq":null})", std::nullopt},
      {R"({"data":{"infraFreq":5180}})", std::nullopt},
      {R"([5180])", std::nullopt},
      {"", std::nullopt},
      {"<html>busy</html>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read_infra_freq(c.body), c.freq);
  }
}

struct Adapter {
  std::string name;
  std::string type;
  std::string ip;
};

class AssessmentThroughHarness : public ::testing::Test {
protected:
  void SetUp() override {
    auto net = velmora::testing::make_pc_and_tv();
    if (!net && net.error().not_permitted) {
      GTEST_SKIP() << net.error().text;
    }
    ASSERT_TRUE(net) << net.error().text;
    net_.emplace(std::move(*net));
    ASSERT_TRUE(velmora::testing::add_veth_pair({&net_->pc, "lan0", "10.77.0.1/24"},
                                                {&net_->tv, "tv0", "10.77.0.2/24"}));
    // get_local_ip follows the default route; it ends in the "tv" namespace.
    ASSERT_TRUE(velmora::testing::run_ip(
        {"-n", net_->pc.name(), "route", "add", "default", "via", "10.77.0.2"}));
  }

  // The harness in "pc", its adapter listing answering `adapters`.
  void start(const std::vector<Adapter>& adapters, const velmora::testing::Netns* netns = nullptr) {
    json::Value list = json::Value::array();
    for (std::size_t i = 0; i < adapters.size(); ++i) {
      const Adapter& a = adapters[i];
      list.push_back({{"id", "{" + std::to_string(i) + "}"},
                      {"name", a.name},
                      {"type", a.type},
                      {"ip", a.ip},
                      {"mac", "02:00:00:00:00:0" + std::to_string(i)},
                      {"status", "connected"},
                      {"speed", nullptr},
                      {"wifi_band", nullptr},
                      {"wifi_ssid", nullptr}});
    }
    const auto file = folder_.path() / "adapters.json";
    std::ofstream(file) << json::write_compact(list);
    harness_ = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--stdio", "--data-dir", folder_.path().string(), "--adapters",
                                 file.string()},
        (folder_.path() / "stderr.txt").string(),
        std::vector<std::string>{"ip", "netns", "exec", (netns ? *netns : net_->pc).name()});
    ASSERT_TRUE(harness_->started());
  }

  json::Value call(const std::string& cmd, json::Value args) {
    const int id = ++next_id_;
    harness_->write_line(
        json::write_compact({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}));
    for (;;) {
      auto line = harness_->read_line(std::chrono::seconds(30));
      if (!line) {
        ADD_FAILURE() << "no answer to " << cmd;
        return {};
      }
      auto value = json::parse(*line);
      if (value && value->is_object() && !value->contains("event") && (*value)["id"] == id) {
        return *value;
      }
    }
  }

  json::Value assess(json::Value target) {
    json::Value answer = call("assess_cast_network", {{"targetIp", std::move(target)}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    return answer["result"];
  }

  // A stub of the television's app on 10.77.0.2:`port` in "tv".
  std::unique_ptr<LoopbackHttpServer> stub(std::uint16_t port, CannedReply reply) {
    LoopbackListener listener;
    auto made = net_->tv.run_inside([&] {
      listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      ::inet_pton(AF_INET, "10.77.0.2", &addr.sin_addr);
      if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          ::listen(listener.fd, 16) != 0) {
        ::close(listener.fd);
        listener.fd = -1;
      }
    });
    EXPECT_TRUE(made) << made.error();
    EXPECT_GE(listener.fd, 0);
    listener.port = port;
    return std::make_unique<LoopbackHttpServer>([reply](const HttpExchange&) { return reply; },
                                                listener);
  }

  static CannedReply body(std::string text) {
    CannedReply reply;
    reply.body = std::move(text);
    return reply;
  }

  static CannedReply busy(std::string text) {
    CannedReply reply = body(std::move(text));
    reply.status = 503;
    reply.reason = "Busy";
    return reply;
  }

  static CannedReply silent() {
    CannedReply reply;
    reply.stall = true;
    return reply;
  }

  static std::size_t probes(const std::unique_ptr<LoopbackHttpServer>& server) {
    std::size_t n = 0;
    for (const auto& r : server->requests()) {
      EXPECT_EQ(r.method, "GET");
      EXPECT_EQ(r.target, kProbePath);
      ++n;
    }
    return n;
  }

  std::optional<velmora::testing::PcAndTv> net_;
  velmora::testing::TempFolder folder_;
  std::unique_ptr<HarnessProcess> harness_;
  int next_id_ = 0;
};

// A wired adapter listed first and a Wi-Fi one in the television's /24.
const std::vector<Adapter> kWiredAndLan = {{"Wired", "ethernet", "10.0.0.5"},
                                           {"Wlan", "wifi", "10.77.0.1"}};

TEST_F(AssessmentThroughHarness, TheTelevisionsFrequencyFromTheFirstPortThatGivesOne) {
  start(kWiredAndLan);

  struct Case {
    const char* name;
    std::optional<CannedReply> first;   // 27181; none: refused
    std::optional<CannedReply> second;  // 27180
    json::Value freq;
    std::size_t first_probes, second_probes;
  };

  const std::vector<Case> cases = {
      {"answer on 27181", body(R"({"infraFreq":5180})"), body(R"({"infraFreq":1})"), 5180, 1, 0},
      {"27181 refused", std::nullopt, body(R"({"infraFreq":-1})"), -1, 0, 1},
      {"not an integer", body(R"({"infraFreq":2437.0})"), body(R"({"infraFreq":2437.0})"), nullptr,
       1, 1},
      {"an error status still counts", busy(R"({"infraFreq":2412})"), std::nullopt, 2412, 1, 0},
      {"silent on both", silent(), silent(), nullptr, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = c.first ? stub(27181, *c.first) : nullptr;
    auto second = c.second ? stub(27180, *c.second) : nullptr;
    const json::Value result = assess("10.77.0.2");
    EXPECT_EQ(result["tv_infra_freq"], c.freq) << result.dump();
    EXPECT_EQ(first ? probes(first) : 0, c.first_probes);
    EXPECT_EQ(second ? probes(second) : 0, c.second_probes);
    // The television's /24 wins over the wired adapter listed first.
    EXPECT_EQ(result["adapter_name"], "Wlan");
  }
}

TEST_F(AssessmentThroughHarness, TargetsThatAreNoPlainAddressAreNotProbed) {
  start(kWiredAndLan);
  auto first = stub(27181, body(R"({"infraFreq":5180})"));
  auto second = stub(27180, body(R"({"infraFreq":5180})"));

  // The adapter choice reads the text before ":".
  json::Value with_port = assess("10.77.0.2:5555");
  EXPECT_TRUE(with_port["tv_infra_freq"].is_null());
  EXPECT_EQ(with_port["adapter_name"], "Wlan");
  EXPECT_EQ(with_port["adapter_type"], "wifi");
  EXPECT_EQ(with_port["local_ip"], "10.77.0.1");
  EXPECT_TRUE(with_port["signal_percent"].is_null());
  EXPECT_TRUE(with_port["wifi_band"].is_null());
  EXPECT_EQ(with_port["network_tier"], "medium");
  EXPECT_EQ(with_port["reason"], "当前出口为 Wi-Fi Wlan，未获取到信号强度，按中档处理");

  // Empty or absent: the private-address rule, wired first.
  for (const json::Value& target : {json::Value(""), json::Value(nullptr)}) {
    SCOPED_TRACE(target.dump());
    const json::Value result = assess(target);
    EXPECT_TRUE(result["tv_infra_freq"].is_null());
    EXPECT_EQ(result["adapter_name"], "Wired");
    EXPECT_EQ(result["network_tier"], "strong");
    EXPECT_EQ(result["reason"], "当前出口为有线网络 Wired");
  }
  EXPECT_EQ(probes(first) + probes(second), 0U);
}

TEST_F(AssessmentThroughHarness, AnswersInTheirOwnKeyOrder) {
  start({{"Wired", "ethernet", "192.168.1.10"}, {"Wlan", "wifi", "192.168.1.20"}});
  const int id = ++next_id_;
  harness_->write_line(json::write_compact(
      {{"id", id}, {"cmd", "assess_cast_network"}, {"args", {{"targetIp", nullptr}}}}));
  std::optional<std::string> line;
  while ((line = harness_->read_line(std::chrono::seconds(30)))) {
    if (line->find("\"id\":" + std::to_string(id)) != std::string::npos) {
      break;
    }
  }
  ASSERT_TRUE(line);
  EXPECT_NE(line->find(R"({"adapter_type":"ethernet","adapter_name":"Wired",)"
                       R"("local_ip":"192.168.1.10","network_tier":"strong",)"
                       R"("signal_percent":null,"wifi_band":null,"tv_infra_freq":null,)"
                       R"("reason":"当前出口为有线网络 Wired"})"),
            std::string::npos)
      << *line;
}

TEST_F(AssessmentThroughHarness, NoUsableAdapterFallsBackToTheRouteAddress) {
  start({{"Link", "ethernet", "169.254.3.4"}, {"Fake", "virtual", "198.18.0.1"}});
  const json::Value result = assess(nullptr);
  EXPECT_EQ(result["adapter_type"], "unknown");
  EXPECT_EQ(result["adapter_name"], "unknown");
  EXPECT_EQ(result["local_ip"], "10.77.0.1");
  EXPECT_EQ(result["network_tier"], "medium");
  EXPECT_EQ(result["reason"], "未识别到明确的出口网卡，按中档处理");
}

TEST_F(AssessmentThroughHarness, WithoutARouteItFailsAsGetLocalIpDoes) {
  // "tv" has no default route.
  start(kWiredAndLan, &net_->tv);
  const json::Value local = call("get_local_ip", json::Value::object());
  ASSERT_EQ(local["ok"], false) << local.dump();
  const json::Value answer = call("assess_cast_network", {{"targetIp", "10.77.0.1"}});
  EXPECT_EQ(answer["ok"], false) << answer.dump();
  EXPECT_EQ(answer["error"], local["error"]);
}

}  // namespace
}  // namespace velmora::cast
