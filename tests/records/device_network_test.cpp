#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "failure_text.h"
#include "records/records/device_network.h"

namespace velmora::records {
namespace {

TEST(SearchResultTest, ReadsRepliesOfEveryShape) {
  auto full = read_search_result(
      R"({"type":1,"data":{"id":"tv1","name":"客厅","webdav_port":5990,"device_type":"tv",)"
      R"("service_role":"share","platform":"android","running":["cast","files"]},"ts":9})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->type, 1);
  ASSERT_TRUE(full->data);
  EXPECT_EQ(full->data->webdav_port, 5990);
  EXPECT_EQ(full->data->running, (std::vector<std::string>{"cast", "files"}));

  for (std::string_view text : {R"({"type":1})", R"({"type":1,"data":null})", "[1,null]"}) {
    auto r = read_search_result(text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_FALSE(r->data) << text;
  }

  auto sparse = read_search_result(R"({"type":1,"data":{"id":"a","name":"b"}})");
  ASSERT_TRUE(sparse) << sparse.error();
  EXPECT_FALSE(sparse->data->webdav_port);
  EXPECT_FALSE(sparse->data->platform);
  EXPECT_TRUE(sparse->data->running.empty());

  auto six = read_search_result(R"([1,["a","b",null,null,null,null]])");
  ASSERT_TRUE(six) << six.error();
  EXPECT_TRUE(six->data->running.empty());
  auto empty_running = read_search_result(R"({"type":1,"data":{"running":[]}})");
  ASSERT_TRUE(empty_running);
}

TEST(SearchResultTest, ReportsTheFailureTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"type":1,"data":{"webdav_port":65536}})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"type":1,"data":{"webdav_port":"80"}})", "invalid type: string \"80\", expected u16"},
      {R"({"type":1,"data":{"running":null}})", "invalid type: null, expected a sequence"},
      {R"({"type":1,"data":{"running":[1]}})", "invalid type: integer `1`, expected a string"},
      {R"({"type":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"type":1.5})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"data":null})", "missing field `type`"},
      {R"({"type":1,"type":1})", "duplicate field `type`"},
      {"[1]", "invalid length 1, expected struct SearchResult with 2 elements"},
      {R"([1,["a","b",null]])",
       "invalid length 3, expected struct SearchResultData with 7 elements"},
      {R"({"type":1,"data":"x"})", "invalid type: string \"x\", expected struct SearchResultData"},
      {"\"hello\"", "invalid type: string \"hello\", expected struct SearchResult"},
  };
  for (auto [text, failure] : cases) {
    auto r = read_search_result(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(strip_position(r.error()), failure) << text;
  }
}

TEST(DeviceAnswersTest, WriteEveryKeyCompact) {
  EXPECT_EQ(encode_lan_devices({}), "[]");
  EXPECT_EQ(encode_lan_devices({{"192.168.1.9", 5555, std::nullopt, "MiBox"}}),
            R"([{"ip":"192.168.1.9","port":5555,"name":null,"model":"MiBox"}])");

  CastNetworkAssessment wired{"ethernet",   "eth0",       "192.168.1.2", "strong",
                              std::nullopt, std::nullopt, std::nullopt,  "有线"};
  EXPECT_EQ(encode_cast_network_assessment(wired),
            R"({"adapter_type":"ethernet","adapter_name":"eth0","local_ip":"192.168.1.2",)"
            R"("network_tier":"strong","signal_percent":null,"wifi_band":null,)"
            R"("tv_infra_freq":null,"reason":"有线"})");
  wired.signal_percent = 87;
  wired.tv_infra_freq = -5;
  EXPECT_NE(encode_cast_network_assessment(wired).find(R"("signal_percent":87)"),
            std::string::npos);
  EXPECT_NE(encode_cast_network_assessment(wired).find(R"("tv_infra_freq":-5)"), std::string::npos);

  EXPECT_EQ(encode_tv_service_probe({"10.0.0.5", false, true, {}, {27181, 27180}}),
            R"({"ip":"10.0.0.5","service_ready":false,"host_alive":true,"open_ports":[],)"
            R"("checked_ports":[27181,27180]})");

  DeviceDetails details;
  details.model = "M";
  details.cpu_cores = 8;
  details.bluetooth_enabled = true;
  std::string text = encode_device_details(details);
  EXPECT_TRUE(text.starts_with(R"({"model":"M","android_version":"",)")) << text;
  EXPECT_NE(text.find(R"("cpu_hardware":"","cpu_cores":8,"cpu_arch":"")"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("bluetooth_mac":"","bluetooth_enabled":true})")) << text;
}

TEST(DeviceAnswersTest, RunningAppsFieldWritesAnArray) {
  json::Writer w(json::Layout::compact);
  w.begin_object();
  w.key("id");
  w.string("d");
  serialize_discovered_device_running_apps(w, {"a", "b"});
  serialize_discovered_device_running_apps(w, {});
  w.end_object();
  EXPECT_EQ(w.take(), R"({"id":"d","running_apps":["a","b"],"running_apps":[]})");
}

}  // namespace
}  // namespace velmora::records
