#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/records/geometry.h"
#include "records/records/local_server.h"
#include "records/records/log_formatters.h"
#include "records/records/network_adapter.h"
#include "records/records/text_helpers.h"

namespace velmora::records {
namespace {

TEST(TextFiltersTest, KeepAndDropCharacters) {
  struct Case {
    std::string (*fn)(std::string_view);
    std::string_view in;
    std::string_view out;
  };

  const Case cases[] = {
      {keep_ascii_alphanumeric, "build-2.7_rc1", "build27rc1"},
      {keep_ascii_alphanumeric, "版本7", "7"},
      {keep_ascii_alphanumeric, "ＡＢ１é", ""},  // full-width letters and digits are not ASCII
      {keep_ascii_digits, "信号 87%", "87"},
      {keep_ascii_digits, "", ""},
      {strip_ascii_digits, "timeout after 3000 ms", "timeout after  ms"},
      {strip_ascii_digits, "屏幕1号", "屏幕号"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.fn(c.in), c.out) << c.in;
  }
}

TEST(TextFiltersTest, TakeCharsCountsCharactersNotBytes) {
  EXPECT_EQ(take_chars("屏幕x", 2), "屏幕");
  EXPECT_EQ(take_chars("屏幕x", 2).size(), 6u);
  EXPECT_EQ(take_chars("ab", 5), "ab");
  EXPECT_EQ(take_chars("ab", 0), "");
  EXPECT_EQ(take_chars("a😀b", 2), "a😀");
  // A stray byte counts as one character and is never split from what follows.
  EXPECT_EQ(take_chars("\xFF"
                       "é",
                       1),
            "\xFF");
  std::string long_text(5000, 'x');
  EXPECT_EQ(take_chars(long_text, 1800).size(), 1800u);
}

TEST(TextFiltersTest, HexAndPathTexts) {
  std::string id = "id-";
  const std::uint8_t bytes[] = {0x00, 0xFF};
  hex_encode_bytes(bytes, id);
  EXPECT_EQ(id, "id-00ff");
  std::string one;
  const std::uint8_t f[] = {0x0F, 0xA0};
  hex_encode_bytes(f, one);
  EXPECT_EQ(one, "0fa0");

  auto texts = collect_path_strings({"/opt/gst/lib", "/tmp/\xFFx", "/媒体", ""});
  EXPECT_EQ(texts, (std::vector<std::string>{"/opt/gst/lib", "/tmp/\xEF\xBF\xBDx", "/媒体", ""}));
  // An encoded surrogate is not a scalar value either.
  EXPECT_EQ(collect_path_strings({"\xED\xA0\x80"}),
            (std::vector<std::string>{"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}));
}

TEST(TextFiltersTest, ErrorChainListsCausesOnly) {
  EXPECT_EQ(format_error_chain({"E", nullptr}), "-");
  auto c2 = std::make_shared<CausedError>(CausedError{"connection refused", nullptr});
  auto c1 = std::make_shared<CausedError>(CausedError{"request failed", c2});
  EXPECT_EQ(format_error_chain({"negotiate", c1}), "request failed <- connection refused");
  auto empty_cause = std::make_shared<CausedError>(CausedError{"", nullptr});
  EXPECT_EQ(format_error_chain({"E", empty_cause}), "");
}

NetworkAdapterInfo adapter(std::string name, std::string type, std::string ip, std::string status) {
  NetworkAdapterInfo a;
  a.id = name;
  a.name = std::move(name);
  a.type = std::move(type);
  a.ip = std::move(ip);
  a.status = std::move(status);
  return a;
}

TEST(LogFormattersTest, AdaptersMonitorsPlansTracksAndPaths) {
  std::vector<NetworkAdapterInfo> adapters = {
      adapter("Wi-Fi", "wifi", "192.168.1.20", "connected"),
      adapter("Eth", "ethernet", "10.0.0.2", "Connected"),
      adapter("NoIp", "ethernet", "", "connected"),
      adapter("Loop", "virtual", "127.0.0.1", "connected"),
      adapter("LinkLocal", "ethernet", "169.254.3.4", "connected"),
  };
  auto usable = filter_connected_adapters(adapters);
  ASSERT_EQ(usable.size(), 2u);
  EXPECT_EQ(&usable[0].get(), &adapters[0]);
  EXPECT_EQ(
      format_cast_status_entries(usable),
      (std::vector<std::string>{"Wi-Fi(wifi/192.168.1.20)", "LinkLocal(ethernet/169.254.3.4)"}));

  EXPECT_EQ(format_monitor_list({{1, 65537, -1920, 0, 1920, 1080}, {0, std::nullopt, 0, -5, 1, 2}}),
            (std::vector<std::string>{"#1 handle=Some(65537) origin=(-1920, 0) size=1920x1080",
                                      "#0 handle=None origin=(0, -5) size=1x2"}));
  EXPECT_TRUE(format_monitor_list({}).empty());

  std::vector<CapturePlan> plans(2);
  plans[0].name = "monitor_crop";
  plans[0].monitor = 0;
  plans[0].crop = "videocrop left=1";
  plans[1].name = "window_handle";
  EXPECT_EQ(format_capture_plans(plans),
            (std::vector<std::string>{"monitor_crop(monitor=Some(0), crop=true)",
                                      "window_handle(monitor=None, crop=false)"}));

  const std::vector<json::Value> tracks = {
      json::Value{{"codec_id_name", ""}, {"codec_type", 0}},
      json::Value{{"codec_id_name", "H264"}, {"codec_type", 1}},
      json::Value{{"codec_type", 1.0}},
      json::Value("H264"),
      json::Value{{"codec_type", -3}},
      json::Value{{"codec_type", std::numeric_limits<std::uint64_t>::max()}},
      json::Value{{"codec_id_name", 5}, {"codec_type", 2}},
  };
  EXPECT_EQ(format_track_codecs(tracks),
            (std::vector<std::string>{"0", "H264", "", "", "-3", "", "2"}));

  EXPECT_EQ(format_path_entry_checks({{"log_dir", true}, {"resource_dir", false}}),
            (std::vector<std::string>{"log_dir=ok", "resource_dir=missing"}));

  EXPECT_EQ(log_name(PublisherProtocol::webrtc), "Webrtc");
  EXPECT_EQ(log_name(PublisherProtocol::rtsp), "Rtsp");
  EXPECT_EQ(log_name(SourceKind::area), "Area");
  EXPECT_EQ(log_name(SourceKind::display), "Display");
}

TEST(MonitorOverlapTest, IntersectsInSixtyFourBits) {
  MonitorDescription primary{0, std::nullopt, 0, 0, 1920, 1080};

  struct Case {
    WindowRect window;
    std::int64_t area;
  };

  const Case cases[] = {
      {{1900, 100, 2100, 300}, 20 * 200},
      {{2000, 0, 3000, 500}, 0},            // wholly on the next monitor
      {{1920, 0, 2000, 100}, 0},            // touching edges
      {{-100, -100, 100, 100}, 100 * 100},  // hangs off the top-left corner
      {{0, 0, 1920, 1080}, 1920LL * 1080},
      {{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
       1920LL * 1080},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(monitor_overlap_area(c.window, primary), c.area) << c.window.left;
  }
  MonitorDescription left{1, 1, -1920, 0, 1920, 1080};
  EXPECT_EQ(monitor_overlap_area({-10, 0, 10, 10}, left), 100);
}

TEST(NotScannedMediaStatsTest, ZeroCountsAndMarker) {
  for (const char* path : {"/no/such/folder", "/tmp"}) {
    EXPECT_EQ(encode_media_stats(not_scanned_media_stats(path)),
              R"({"videos":0,"music":0,"images":0,"documents":0,"total_size":"未扫描"})");
  }
}

TEST(NetworkAdapterTest, WritesNineKeys) {
  auto a = adapter("Wi-Fi", "wifi", "192.168.1.20", "connected");
  a.mac = "AA:BB:CC:DD:EE:FF";
  a.wifi_band = "5g";
  json::Writer w(json::Layout::compact);
  serialize_network_adapter(w, a);
  EXPECT_EQ(w.take(), R"({"id":"Wi-Fi","name":"Wi-Fi","type":"wifi","ip":"192.168.1.20",)"
                      R"("mac":"AA:BB:CC:DD:EE:FF","status":"connected","speed":null,)"
                      R"("wifi_band":"5g","wifi_ssid":null})");
  EXPECT_EQ(json::write_compact(network_adapter_to_value(a)),
            R"({"id":"Wi-Fi","ip":"192.168.1.20","mac":"AA:BB:CC:DD:EE:FF","name":"Wi-Fi",)"
            R"("speed":null,"status":"connected","type":"wifi","wifi_band":"5g",)"
            R"("wifi_ssid":null})");
  EXPECT_EQ(json::write_compact(network_adapters_to_value({a, a})),
            "[" + json::write_compact(network_adapter_to_value(a)) + "," +
                json::write_compact(network_adapter_to_value(a)) + "]");
  EXPECT_EQ(json::write_compact(network_adapters_to_value({})), "[]");
}

}  // namespace
}  // namespace velmora::records
