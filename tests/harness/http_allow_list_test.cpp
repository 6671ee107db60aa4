// The http plugin's allow list through the harness: the maker's API host is reached through a
// recording proxy on loopback, so the test sees the very address libcurl sends.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "fakes/loopback_http_server.h"
#include "records/json/value.h"
#include "tests/harness/harness_process.h"

namespace velmora::harness {
namespace {

using testing::HarnessProcess;
using velmora::testing::CannedReply;
using velmora::testing::HttpExchange;
using velmora::testing::LoopbackHttpServer;

const std::string kApi = std::string("http://") + VELMORA_API_HOST;
const std::string kAllowed = "/orvaneapi/api/plugin/v1/appVer/latest";

// Sets the environment the child inherits while it starts, then puts the old one back.
class ScopedEnv {
public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      apply(name, value);
    }
  }

  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      apply(name, value);
    }
  }

  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

class HttpAllowList : public ::testing::Test {
protected:
  void SetUp() override {
    proxy_ = std::make_unique<LoopbackHttpServer>([](const HttpExchange&) {
      CannedReply reply;
      reply.body = R"({"code":0})";
      return reply;
    });
    std::string templ =
        (std::filesystem::temp_directory_path() / "velmora-harness-XXXXXX").string();
    dir_ = ::mkdtemp(templ.data());
    ScopedEnv env(
        {{"http_proxy", proxy_->base()}, {"no_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}});
    harness_ = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--stdio", "--data-dir", dir_.string()},
        (dir_ / "stderr.txt").string());
    ASSERT_TRUE(harness_->started());
  }

  void TearDown() override {
    harness_.reset();
    proxy_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  json::Value fetch(int id, const std::string& url) {
    harness_->write_line(
        json::write_compact({{"id", id}, {"cmd", "plugin:http|fetch"}, {"args", {{"url", url}}}}));
    for (;;) {
      auto line = harness_->read_line();
      if (!line) {
        ADD_FAILURE() << "no answer for " << url;
        return nullptr;
      }
      auto value = json::parse(*line);
      if (value && value->contains("id") && (*value)["id"] == id) {
        return *value;
      }
    }
  }

  std::vector<std::string> proxied_targets() const {
    std::vector<std::string> targets;
    for (const auto& exchange : proxy_->requests()) {
      targets.push_back(exchange.target);
    }
    return targets;
  }

  std::unique_ptr<LoopbackHttpServer> proxy_;
  std::filesystem::path dir_;
  std::unique_ptr<HarnessProcess> harness_;
};

TEST_F(HttpAllowList, DotSegmentsCannotLeaveAnAllowedPath) {
  // Each climbs from the allowed path to "/anything" once a server or libcurl resolves it.
  const std::string escapes[] = {
      kApi + kAllowed + "/../../../../../../anything",
      kApi + kAllowed + "/%2e%2e/%2E%2e/.%2e/%2e./%2e%2e/%2e%2e/anything",
      kApi + kAllowed + "/..%2F..%2F..%2F..%2F..%2F..%2Fanything",
      kApi + kAllowed + "/..\\..\\..\\..\\..\\..\\anything",
  };
  int id = 1;
  for (const auto& url : escapes) {
    auto answer = fetch(id++, url);
    EXPECT_EQ(answer["ok"], false) << url;
    EXPECT_EQ(answer["error"], "url not allowed on the configured scope: " + url);
  }
  EXPECT_TRUE(proxied_targets().empty()) << proxied_targets()[0];
}

TEST_F(HttpAllowList, AllowedAddressesAreSentInTheirNormalisedForm) {
  struct Case {
    std::string url;
    std::string sent;
  };

  const Case cases[] = {
      {kApi + kAllowed + "?channel=official", kApi + kAllowed + "?channel=official"},
      // Judged after normalisation, and sent as judged.
      {"HTTP://" + std::string(VELMORA_API_HOST) + ":80/orvaneapi/api/x/../plugin/v1/./appVer/" +
           "%6Catest#top",
       kApi + kAllowed},
  };
  int id = 1;
  for (const auto& c : cases) {
    auto answer = fetch(id++, c.url);
    ASSERT_EQ(answer["ok"], true) << c.url << ": " << answer;
    EXPECT_EQ(answer["result"]["status"], 200);
    EXPECT_EQ(answer["result"]["body"], R"({"code":0})");
    EXPECT_EQ(answer["result"]["url"], c.sent);
  }
  EXPECT_EQ(proxied_targets(), (std::vector<std::string>{cases[0].sent, cases[1].sent}));
}

}  // namespace
}  // namespace velmora::harness
