// Origins, navigation, content-security policy, the HTTP allow list, capability and scope.
#include <optional>

#include <gtest/gtest.h>

#include "platform/shell/policy.h"

namespace velmora::shell {
namespace {

TEST(Policy, OriginOf) {
  EXPECT_EQ(origin_of("velmora://app/index.html#/tv"), "velmora://app");
  EXPECT_EQ(origin_of("HTTPS://Example.COM:8443/a?b"), "https://example.com:8443");
  EXPECT_EQ(origin_of("http://user:pw@host/x"), "http://host");
  EXPECT_EQ(origin_of("http://[::1]:80/"), "http://[::1]:80");
  EXPECT_EQ(origin_of("about:blank"), std::nullopt);
  EXPECT_EQ(origin_of("/relative"), std::nullopt);
}

TEST(Policy, TrustedCallerIsOnlyTheAppOrigin) {
  EXPECT_TRUE(is_trusted_caller("velmora://app/index.html"));
  EXPECT_TRUE(is_trusted_caller("velmora://app/index.html#/phone-receiver"));
  EXPECT_FALSE(is_trusted_caller("velmora://evil/index.html"));
  EXPECT_FALSE(is_trusted_caller("velmora://app.evil.com/index.html"));
  EXPECT_FALSE(is_trusted_caller("https://app/index.html"));
  EXPECT_FALSE(is_trusted_caller("http://127.0.0.1:5173/"));
  EXPECT_FALSE(is_trusted_caller("velmora-file://localhost/home/u/a.html"));
  EXPECT_FALSE(is_trusted_caller(""));
}

TEST(Policy, NavigationByTable) {
  struct Case {
    const char* url;
    Navigation expected;
  };

  const Case cases[] = {
      {"velmora://app/index.html#/tv", Navigation::allow},
      {"about:blank", Navigation::allow},
      {"https://www.example.com/help", Navigation::open_external},
      {"http://192.168.1.10:5990/ov_files", Navigation::open_external},
      {"mailto:support@example.com", Navigation::open_external},
      {"tel:+861234", Navigation::open_external},
      {"file:///etc/passwd", Navigation::deny},
      {"javascript:alert(1)", Navigation::deny},
      {"data:text/html,<script>1</script>", Navigation::deny},
      {"velmora://other/index.html", Navigation::deny},
      {"velmora-file://localhost/home/u/x.html", Navigation::deny},
      {"http:/no-authority", Navigation::deny},
      {"", Navigation::deny},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_policy(c.url), c.expected) << c.url;
  }
}

TEST(Policy, ContentSecurityPolicyKeepsScriptsToSelf) {
  auto csp = content_security_policy({"https://cs.example"});
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  EXPECT_NE(csp.find("connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:*"), std::string::npos);
  EXPECT_NE(csp.find(" https://cs.example;"), std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
}

// The file screens reach WebDAV peers at any LAN address and port from the page.
TEST(Policy, PageMayConnectToPlainHttpPeers) {
  auto csp = content_security_policy(default_app_config().connect_origins);
  auto connect = csp.substr(csp.find("connect-src"));
  connect = connect.substr(0, connect.find(';'));
  EXPECT_NE((connect + " ").find(" http: "), std::string::npos) << connect;
}

TEST(Policy, AllowListPatterns) {
  auto config = default_app_config();
  std::string cs(customer_service_host());
  std::string api(api_host());

  struct Case {
    std::string url;
    bool allowed;
  };

  const Case cases[] = {
      {"https://" + cs + "/orvaneapi/api/superc/velmora/config/customerService", true},
      {"https://" + cs + "/orvaneapi/api/superc/velmora/config/customerService?x=1", false},
      {"https://" + cs + "/orvaneapi/api/superc/velmora/config/customerServiceX", false},
      {"https://" + cs + "/orvaneapi/api/superc/qzpan/list?page=2", true},
      {"https://" + cs + "/orvaneapi/api/superc/qzpan/wx/login", true},
      {"http://" + cs + "/orvaneapi/api/superc/qzpan/list", false},
      {"https://" + cs + ":8443/orvaneapi/api/superc/qzpan/list", false},
      {"https://" + cs + ":443/orvaneapi/api/superc/qzpan/list", true},
      {"https://evil.example/orvaneapi/api/superc/qzpan/list", false},
      {"https://" + cs + ".evil.example/orvaneapi/api/superc/qzpan/list", false},
      {"http://" + api + "/orvaneapi/api/plugin/v1/appVer/latest?channel=official", true},
      {"http://" + api + "/orvaneapi/api/plugin/v1/appVer/latestVersion", true},
      {"https://" + api + "/orvaneapi/api/plugin/v1/appVer/latest", false},
      {"http://" + api + "/orvaneapi/api/plugin/v1/appVer/", false},
      {"not a url", false},
      // Fake services of the browser tests are reachable only with the harness's allowance.
      {"http://127.0.0.1:8080/orvaneapi/api/plugin/v1/appVer/latest", false},
      // A television's "/" on the LAN (its heartbeat), and nothing else there.
      {"http://192.168.1.20:5990/", true},
      {"http://10.0.0.7/", true},
      {"http://172.31.255.1:8080/", true},
      {"http://169.254.3.4:5990/", true},
      {"http://192.168.1.20:5990/x", false},
      {"http://192.168.1.20:5990/?a=1", false},
      {"https://192.168.1.20/", false},
      {"http://172.32.0.1/", false},
      {"http://8.8.8.8/", false},
      {"http://127.0.0.1:5990/", false},
      {"http://tv.local:5990/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_url_allowed(config.http_allow, c.url), c.allowed) << c.url;
  }
}

TEST(Policy, AnyPortPatternTakesEveryPortOfItsHostOnly) {
  const std::vector<UrlPattern> loopback = {{"http", "127.0.0.1", "/*", true}};
  EXPECT_TRUE(is_url_allowed(loopback, "http://127.0.0.1:41234/orvaneapi/x?y=1"));
  EXPECT_TRUE(is_url_allowed(loopback, "http://127.0.0.1/"));
  EXPECT_FALSE(is_url_allowed(loopback, "https://127.0.0.1:41234/"));
  EXPECT_FALSE(is_url_allowed(loopback, "http://127.0.0.2:41234/"));
  EXPECT_FALSE(is_url_allowed(loopback, "http://localhost:41234/"));
}

TEST(Policy, HttpAddressesAreJudgedInTheFormLibcurlSends) {
  struct Case {
    std::string url;
    std::optional<std::string> normal;  // nullopt: refused
  };

  const Case cases[] = {
      {"HTTP://Api.Example:80/a/b/../c/./d?x=1#frag", "http://api.example/a/c/d?x=1"},
      {"https://h.example:443", "https://h.example/"},
      {"https://h.example:8443/p", "https://h.example:8443/p"},
      {"http://h.example/a/%2e%2E/b/%7Euser/%41", "http://h.example/b/~user/A"},
      {"http://h.example/a/..%2F..%2Fb", std::nullopt},
      {"http://h.example/a/..%5C..%5Cb", std::nullopt},
      {"http://h.example/a\\..\\b", std::nullopt},
      {"http://h.example/a/%252e%252e/b", "http://h.example/a/%252e%252e/b"},
      {"http://h.example/a?q=/../x", "http://h.example/a?q=/../x"},
      {"http://user@h.example/p", "http://user@h.example/p"},
      {std::string("http://h.example/a\0/../../b", 27), std::nullopt},
      {"ftp://h.example/p", std::nullopt},
      {"//h.example/p", std::nullopt},
      {"http://h.example/a b", std::nullopt},
  };
  for (const auto& c : cases) {
    auto normal = normalise_http_url(c.url);
    ASSERT_EQ(normal.has_value(), c.normal.has_value()) << c.url;
    if (normal) {
      EXPECT_EQ(normal->text, *c.normal) << c.url;
      EXPECT_EQ(normalise_http_url(normal->text)->text, normal->text) << "a fixed point";
    }
  }

  const std::vector<UrlPattern> allow = {{"http", "api.example", "/allowed/*"}};
  EXPECT_TRUE(is_url_allowed(allow, "http://API.example:80/x/../allowed/./y"));
  EXPECT_EQ(allowed_http_url(allow, "http://api.example/allowed/%79")->text,
            "http://api.example/allowed/y");
  for (const char* escape :
       {"http://api.example/allowed/../../anything", "http://api.example/allowed/%2E%2E/anything",
        "http://api.example/allowed/..%2fanything"}) {
    EXPECT_FALSE(is_url_allowed(allow, escape)) << escape;
  }
}

TEST(Policy, PluginNames) {
  auto name = parse_plugin_command("plugin:store|get");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->plugin, "store");
  EXPECT_EQ(name->command, "get");
  EXPECT_FALSE(parse_plugin_command("store|get"));
  EXPECT_FALSE(parse_plugin_command("plugin:store"));
  EXPECT_FALSE(parse_plugin_command("plugin:|get"));
  EXPECT_FALSE(parse_plugin_command("plugin:store|"));
}

TEST(Policy, CapabilityCoversFourWindowsAndTheListedCommands) {
  auto config = default_app_config();
  for (const char* window :
       {"main", "phone-receiver-window", "tv-console", "file-browser-window"}) {
    EXPECT_EQ(capability_refusal(config.capability, window, {"store", "get"}), std::nullopt)
        << window;
  }
  EXPECT_NE(capability_refusal(config.capability, "debug-log-window", {"store", "get"}),
            std::nullopt);
  EXPECT_NE(capability_refusal(config.capability, "", {"store", "get"}), std::nullopt);
  EXPECT_NE(capability_refusal(config.capability, "main", {"window", "set_title"}), std::nullopt);
  EXPECT_EQ(capability_refusal(config.capability, "main", {"window", "start_dragging"}),
            std::nullopt);
}

TEST(Policy, MainWindowOfTheConfiguration) {
  auto config = default_app_config();
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& main = config.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Velmora投屏");
  EXPECT_EQ(main.size.width, 1020);
  EXPECT_EQ(main.size.height, 670);
  ASSERT_TRUE(main.min_size);
  EXPECT_EQ(main.min_size->width, 1020);
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.decorations);
  EXPECT_EQ(window_address(main), "velmora://app/index.html#/");
  WindowOptions tv;
  tv.route = "/tv";
  EXPECT_EQ(window_address(tv), "velmora://app/index.html#/tv");
}

}  // namespace
}  // namespace velmora::shell
