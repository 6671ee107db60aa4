#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/records/http_request.h"
#include "records/records/mdns_service.h"

namespace velmora::records {
namespace {

OutgoingRequest put() {
  return OutgoingRequest{"PUT", "http://127.0.0.1:5990/ov_files/a", {}, {}, {}};
}

TEST(BasicAuthTest, EncodesUserColonPassword) {
  struct Case {
    std::optional<std::string_view> password;
    std::string_view header;
  };

  const Case cases[] = {
      {"secret", "Basic dXNlcjpzZWNyZXQ="},  // user:secret
      {std::nullopt, "Basic dXNlcjo="},      // user:
      {"", "Basic dXNlcjo="},
      {"pässwörd", "Basic dXNlcjpww6Rzc3fDtnJk"},
  };
  for (const auto& c : cases) {
    auto r = request_basic_auth(put(), "user", c.password);
    ASSERT_FALSE(r.failure);
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].name, "authorization");
    EXPECT_EQ(r.headers[0].value, c.header);
    EXPECT_TRUE(r.headers[0].sensitive);
  }
  EXPECT_EQ(request_basic_auth(put(), "ab", "c").headers[0].value, "Basic YWI6Yw==");
}

TEST(JsonBodyTest, SetsBodyAndContentTypeOnce) {
  FeedbackSaveRequest feedback;
  feedback.developer = {"ABCD1234", "0123456789abcdef0123456789abcdef", "pkg", "1.5.663", 663, "3"};
  feedback.user.app_id = "dev";
  feedback.device.brand = "PC";
  feedback.param.channel_code = "official";
  feedback.ov_app = {"pkg", "1.5.663"};
  feedback.data = 4;
  auto r = request_json_feedback(put(), feedback);
  ASSERT_FALSE(r.failure);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].name, "content-type");
  EXPECT_EQ(r.headers[0].value, "application/json");
  ASSERT_TRUE(r.body);
  EXPECT_EQ(std::get<std::string>(*r.body),
            R"({"developer":{"apikey":"ABCD1234","secretkey":"0123456789abcdef0123456789abcdef",)"
            R"("packagename":"pkg","vername":"1.5.663","vercode":663,"dynamicCode":"3"},)"
            R"("user":{"userToken":"","nickname":"","appId":"dev"},)"
            R"("device":{"mac":"","dnum":"","model":"","brand":"PC","ovMac":"","ovWifiMac":"",)"
            R"("androidId":""},"param":{"channelCode":"official"},)"
            R"("ovApp":{"packageName":"pkg","versionName":"1.5.663"},"data":4})");

  auto typed = request_header_str_value(put(), kContentType, "text/plain");
  typed = request_set_body(std::move(typed), std::string("old"));
  typed = request_json_feedback(std::move(typed), feedback);
  ASSERT_EQ(typed.headers.size(), 1u);
  EXPECT_EQ(typed.headers[0].value, "text/plain");
  EXPECT_NE(std::get<std::string>(*typed.body), "old");

  NegotiateRequest negotiate;
  auto n = request_json_negotiate(put(), negotiate);
  ASSERT_TRUE(n.body);
  EXPECT_TRUE(std::get<std::string>(*n.body).starts_with(R"({"protocolVersion":1,)"))
      << std::get<std::string>(*n.body);
}

TEST(HeaderStepsTest, ValidateAndKeepFailures) {
  auto r = request_header_str_pair(put(), "X-Custom", "a\tb é");
  r = request_header_str_pair(std::move(r), "x-custom", "second");
  r = request_header_string_value(std::move(r), kContentLength, "1024");
  ASSERT_FALSE(r.failure);
  ASSERT_EQ(r.headers.size(), 3u);
  EXPECT_EQ(r.headers[0].name, "x-custom");
  EXPECT_EQ(r.headers[0].value, "a\tb é");
  EXPECT_EQ(r.headers[1].value, "second");
  EXPECT_EQ(r.headers[2].name, "content-length");

  const std::pair<std::string_view, std::string_view> bad[] = {
      {"X-Custom", "line\nfeed"},
      {"X-Custom", std::string_view("nul\0", 4)},
      {"X-Custom", "del\x7F"},
      {"", "v"},
      {"Bad Name", "v"},
      {"名字", "v"},
      {"a:b", "v"},
  };
  for (auto [name, value] : bad) {
    auto failed = request_header_str_pair(put(), name, value);
    EXPECT_TRUE(failed.failure) << name;
    EXPECT_TRUE(failed.headers.empty());
    // Once failed, every later step leaves the request as it is.
    failed = request_basic_auth(std::move(failed), "u", "p");
    failed = request_json_feedback(std::move(failed), {});
    failed = request_set_body(std::move(failed), std::string("x"));
    EXPECT_TRUE(failed.headers.empty());
    EXPECT_FALSE(failed.body);
  }
  EXPECT_TRUE(request_header_str_value(put(), kContentType, "a\rb").failure);
}

TEST(MdnsServiceInfoTest, BuildsTheMediaLibraryRecord) {
  auto info = build_mdns_service_info(
      "_webdav._tcp.local.", "VelmoraCast_Media", "VelmoraCast_Media.local.",
      "192.168.1.5, 10.0.0.2", 8296,
      {{"device_type", "pc"}, {"service_role", "share"}, {"platform", "windows"}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->full_name, "VelmoraCast_Media._webdav._tcp.local.");
  EXPECT_EQ(info->host_name, "VelmoraCast_Media.local.");
  ASSERT_EQ(info->addresses.size(), 2u);
  std::vector<std::string> texts;
  for (const auto& a : info->addresses) {
    texts.push_back(a.to_string());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"10.0.0.2", "192.168.1.5"}));
  EXPECT_EQ(info->port, 8296);
  EXPECT_EQ(info->txt_properties.at("service_role"), "share");
  EXPECT_EQ(info->host_ttl_seconds, 120u);
  EXPECT_EQ(info->other_ttl_seconds, 4500u);
  EXPECT_EQ(info->priority, 0);
  EXPECT_EQ(info->weight, 0);
  EXPECT_TRUE(info->probe_names);
}

TEST(MdnsServiceInfoTest, NormalisesHostsAndAddresses) {
  auto info =
      build_mdns_service_info("_nerva._udp.local.", "VelmoraCast_Service_1",
                              "velmoracast-1.local.local.", " fe80::1 ,10.0.0.2,10.0.0.2", 0, {});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->host_name, "velmoracast-1.local.");
  ASSERT_EQ(info->addresses.size(), 2u);
  EXPECT_EQ(info->addresses[1].to_string(), "fe80::1");
}

TEST(MdnsServiceInfoTest, RefusesBadAddressesAndKeys) {
  const std::pair<std::string_view, std::map<std::string, std::string>> cases[] = {
      {"192.168.1.300", {}},
      {"", {}},
      {"10.0.0.1,", {}},
      {"host.local", {}},
  };
  for (const auto& [addresses, txt] : cases) {
    auto info = build_mdns_service_info("_webdav._tcp.local.", "i", "h.local.", addresses, 1, txt);
    ASSERT_FALSE(info) << addresses;
    EXPECT_EQ(info.error(), "invalid IP address syntax");
  }
  auto eq = build_mdns_service_info("_webdav._tcp.local.", "i", "h.local.", "10.0.0.1", 1,
                                    {{"a=b", "x"}});
  ASSERT_FALSE(eq);
  EXPECT_EQ(eq.error(), "TXT property key a=b contains '='");
  auto wide =
      build_mdns_service_info("_webdav._tcp.local.", "i", "h.local.", "10.0.0.1", 1, {{"键", "x"}});
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), "TXT property key 键 is not ASCII");
}

}  // namespace
}  // namespace velmora::records
