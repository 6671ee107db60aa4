#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "records/records/mirroring.h"

namespace velmora::records {
namespace {

json::CommandPayload args(std::string_view text) {
  return json::Value::parse(text);
}

struct FailureCase {
  std::string_view args;
  std::string_view failure;
};

TEST(MirrorConfigArgTest, ReadsObjectAndArrayShapes) {
  auto empty = read_mirror_config_arg("start_mirroring", args(R"({"config":{}})"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(empty->width || empty->bitrate || empty->audio_enabled || empty->monitor_handle ||
               empty->crop_x || empty->crop_h);

  auto full = read_mirror_config_arg(
      "start_mirroring",
      args(R"({"rtspUrl":"rtsp://x","config":{"width":1920,"height":1080,"framerate":30,)"
           R"("bitrate":"8000k","rtsp_profile":"low","fit_mode":"contain","audio_enabled":true,)"
           R"("audio_device":"default","source_id":"screen:0","monitor_index":1,)"
           R"("monitor_handle":18446744073709551615,"crop_x":-1920,"crop_y":-2147483648,)"
           R"("crop_w":1280,"crop_h":720}})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->width, 1920u);
  EXPECT_EQ(full->bitrate, "8000k");
  EXPECT_EQ(full->audio_enabled, true);
  EXPECT_EQ(full->monitor_handle, 18446744073709551615u);
  EXPECT_EQ(full->crop_x, -1920);
  EXPECT_EQ(full->crop_y, -2147483648);
  EXPECT_EQ(full->crop_h, 720u);

  auto nulls = read_mirror_config_arg(
      "start_mirroring",
      args(
          R"({"config":[null,null,60,null,null,null,false,null,null,null,null,null,null,null,3]})"));
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_EQ(nulls->framerate, 60u);
  EXPECT_EQ(nulls->audio_enabled, false);
  EXPECT_EQ(nulls->crop_h, 3u);
  EXPECT_FALSE(nulls->width);

  auto camel = read_mirror_config_arg("start_mirroring",
                                      args(R"({"config":{"monitorIndex":1,"cropW":"x"}})"));
  ASSERT_TRUE(camel) << camel.error();
  EXPECT_FALSE(camel->monitor_index);
}

TEST(MirrorConfigArgTest, FailureTexts) {
  const std::string prefix = "invalid args `config` for command `start_mirroring`: ";
  const FailureCase cases[] = {
      {"{}", "command start_mirroring missing required key config"},
      {R"([{"config":{}}])", "command start_mirroring missing required key config"},
      {R"({"config":null})", "invalid type: null, expected struct MirrorConfig"},
      {R"({"config":"x"})", R"(invalid type: string "x", expected struct MirrorConfig)"},
      {R"({"config":[]})", "invalid length 0, expected struct MirrorConfig with 15 elements"},
      {R"({"config":[null,null,null,null,null,null,null,null,null,null,null,null,null,null]})",
       "invalid length 14, expected struct MirrorConfig with 15 elements"},
      {R"({"config":[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
       R"(null]})",
       "invalid length 16, expected fewer elements in array"},
      {R"({"config":{"crop_w":-8}})", "invalid value: integer `-8`, expected u32"},
      {R"({"config":{"crop_x":-2147483649}})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"config":{"monitor_handle":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"config":{"framerate":29.97}})", "invalid type: floating point `29.97`, expected u32"},
      {R"({"config":{"width":1920.0}})", "invalid type: floating point `1920.0`, expected u32"},
      {R"({"config":{"width":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"config":{"width":"1920"}})", R"(invalid type: string "1920", expected u32)"},
      {R"({"config":{"bitrate":3000}})", "invalid type: integer `3000`, expected a string"},
      {R"({"config":{"audio_enabled":1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"config":{"audio_enabled":"true"}})",
       R"(invalid type: string "true", expected a boolean)"},
      // With several wrong fields, the key that sorts first is reported.
      {R"({"config":{"width":"w","crop_x":"c"}})", R"(invalid type: string "c", expected i32)"},
  };
  for (const auto& c : cases) {
    auto config = read_mirror_config_arg("start_mirroring", args(c.args));
    ASSERT_FALSE(config) << c.args;
    EXPECT_EQ(config.error(), prefix + std::string(c.failure)) << c.args;
  }
}

TEST(MirrorConfigArgTest, HandleBeyondU64IsAFloat) {
  auto config = read_mirror_config_arg(
      "start_mirroring", args(R"({"config":{"monitor_handle":18446744073709551616}})"));
  ASSERT_FALSE(config);
  EXPECT_TRUE(config.error().starts_with(
      "invalid args `config` for command `start_mirroring`: invalid type: floating point `"))
      << config.error();
  EXPECT_TRUE(config.error().ends_with("`, expected u64")) << config.error();
}

TEST(MirrorConfigArgTest, BytesPayloadIsRefused) {
  auto config = read_mirror_config_arg("start_mirroring", json::RawBytes{1, 2, 3});
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(),
            "invalid args `config` for command `start_mirroring`: command start_mirroring expected "
            "a value for key config but the IPC call used a bytes payload");
}

TEST(RtspSmokeTestRequestTest, ReadsAndFails) {
  auto minimal =
      read_rtsp_smoke_test_request_arg("run_rtsp_smoke_test", args(R"({"request":{"config":{}}})"));
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_FALSE(minimal->rtsp_url);
  EXPECT_FALSE(minimal->run_duration_ms);

  auto nested_array = read_rtsp_smoke_test_request_arg(
      "run_rtsp_smoke_test",
      args(
          R"({"request":["rtsp://127.0.0.1:8554/live",)"
          R"([1280,720,null,null,null,null,null,null,null,null,null,null,null,null,null],5000]})"));
  ASSERT_TRUE(nested_array) << nested_array.error();
  EXPECT_EQ(nested_array->rtsp_url, "rtsp://127.0.0.1:8554/live");
  EXPECT_EQ(nested_array->config.width, 1280u);
  EXPECT_EQ(nested_array->run_duration_ms, 5000u);

  const std::string prefix = "invalid args `request` for command `run_rtsp_smoke_test`: ";
  const FailureCase cases[] = {
      {R"({"request":{}})", "missing field `config`"},
      {R"({"request":{"rtsp_url":"u"}})", "missing field `config`"},
      {R"({"request":{"config":null}})", "invalid type: null, expected struct MirrorConfig"},
      // The nested record's failure is passed on without naming "config".
      {R"({"request":{"config":[1]}})",
       "invalid length 1, expected struct MirrorConfig with 15 elements"},
      {R"({"request":{"config":{"crop_h":-1}}})", "invalid value: integer `-1`, expected u32"},
      {R"({"request":["u",{}]})",
       "invalid length 2, expected struct RtspSmokeTestRequest with 3 elements"},
      {R"({"request":{"config":{},"run_duration_ms":1.5}})",
       "invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& c : cases) {
    auto request = read_rtsp_smoke_test_request_arg("run_rtsp_smoke_test", args(c.args));
    ASSERT_FALSE(request) << c.args;
    EXPECT_EQ(request.error(), prefix + std::string(c.failure)) << c.args;
  }
}

constexpr std::string_view kNativeConfig =
    R"({"device_id":"tv-1","width":1920,"height":1080,"framerate":60,"bitrate_kbps":12000,)"
    R"("audio_enabled":true,"monitor_handle":65537,"capture_api":"wgc"})";

TEST(NativeWebRTCConfigTest, ReadsRequiredAndOptionalFields) {
  auto config = read_native_webrtc_config_arg(
      "start_native_webrtc", args(R"({"config":)" + std::string(kNativeConfig) + "}"));
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->device_id, "tv-1");
  EXPECT_EQ(config->framerate, 60u);
  EXPECT_EQ(config->bitrate_kbps, 12000u);
  EXPECT_TRUE(config->audio_enabled);
  EXPECT_EQ(config->monitor_handle, 65537u);
  EXPECT_EQ(config->capture_api, "wgc");
  EXPECT_FALSE(config->source_id);
  EXPECT_FALSE(config->compatibility_strategy);
}

TEST(NativeWebRTCConfigTest, FailureTexts) {
  const std::string command = "resolve_native_webrtc_launch_recommendation";
  const FailureCase cases[] = {
      {R"({"config":{}})", "missing field `device_id`"},
      {R"({"config":{"device_id":"d","height":1,"framerate":1,"bitrate_kbps":1}})",
       "missing field `width`"},
      {R"({"config":{"device_id":"d","width":1,"height":1,"framerate":1,"bitrate_kbps":1}})",
       "missing field `audio_enabled`"},
      {R"({"config":{"device_id":"d","width":1,"height":1,"framerate":1,"bitrate_kbps":1,)"
       R"("audio_enabled":null}})",
       "invalid type: null, expected a boolean"},
      {R"({"config":{"device_id":null}})", "invalid type: null, expected a string"},
      {R"({"config":["d"]})",
       "invalid length 1, expected struct NativeWebRTCConfig with 18 elements"},
  };
  for (const auto& c : cases) {
    auto config = read_native_webrtc_config_arg(command, args(c.args));
    ASSERT_FALSE(config) << c.args;
    EXPECT_EQ(config.error(),
              "invalid args `config` for command `" + command + "`: " + std::string(c.failure))
        << c.args;
  }
}

TEST(NativeWebRTCConfigTest, ValueHasSortedKeysAndNulls) {
  auto config = deserialize_native_webrtc_config(json::Value::parse(kNativeConfig));
  ASSERT_TRUE(config) << config.error();
  auto value = serialize_native_webrtc_config(*config);
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(json::write_compact(*value),
            R"({"audio_enabled":true,"bitrate_kbps":12000,"capture_api":"wgc",)"
            R"("capture_backend":null,"compatibility_strategy":null,"content_hint":null,)"
            R"("device_id":"tv-1","fit_mode":null,"framerate":60,"height":1080,)"
            R"("mode":null,"monitor_handle":65537,"monitor_index":null,"preferred_encoder":null,)"
            R"("source_height":null,"source_id":null,"source_width":null,"width":1920})");
}

TEST(NativeWebRTCConfigTest, LogForm) {
  NativeWebRTCConfig config;
  config.device_id = "tv \"A\"\x01\\";
  config.width = 1280;
  config.height = 720;
  config.framerate = 30;
  config.bitrate_kbps = 4000;
  config.monitor_index = 0;
  config.mode = "speed";
  EXPECT_EQ(json::to_log(config),
            "NativeWebRTCConfig { device_id: \"tv \\\"A\\\"\\u{1}\\\\\", source_id: None, "
            "source_width: None, source_height: None, width: 1280, height: 720, framerate: 30, "
            "bitrate_kbps: 4000, audio_enabled: false, monitor_index: Some(0), "
            "monitor_handle: None, fit_mode: None, mode: Some(\"speed\"), "
            "preferred_encoder: None, content_hint: None, capture_backend: None, "
            "capture_api: None, compatibility_strategy: None }");
}

constexpr std::string_view kDirectConfig =
    R"({"host":"192.168.1.20","device_port":27181,"device_name":"Living room",)"
    R"("video_width":1920,"video_height":1080,"video_fps":60,"bitrate_kbps":8000,)"
    R"("enable_audio":true,"audio_codec":"aac"})";

TEST(DirectNegotiationConfigTest, ReadsAndLogs) {
  auto config = read_direct_negotiation_config_arg(
      "start_direct_streaming",
      args(R"({"sourceId":"s","config":)" + std::string(kDirectConfig) + "}"));
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(json::to_log(*config),
            "DirectNegotiationConfig { host: \"192.168.1.20\", device_port: Some(27181), "
            "device_name: \"Living room\", video_width: 1920, video_height: 1080, video_fps: 60, "
            "bitrate_kbps: 8000, enable_audio: true, audio_codec: \"aac\", "
            "audio_sample_rate: None, audio_channels: None, mode: None, fit_mode: None, "
            "capture_mode: None, encoder: None }");

  auto null_port = deserialize_direct_negotiation_config(json::Value::parse(
      R"({"host":"h","device_port":null,"device_name":"n","video_width":1,"video_height":1,)"
      R"("video_fps":1,"bitrate_kbps":1,"enable_audio":false,"audio_codec":"opus"})"));
  ASSERT_TRUE(null_port) << null_port.error();
  EXPECT_FALSE(null_port->device_port);
}

TEST(DirectNegotiationConfigTest, FailureTexts) {
  const FailureCase cases[] = {
      {R"({"config":{"device_port":65536}})", "invalid value: integer `65536`, expected u16"},
      {R"({"config":{"device_port":70000}})", "invalid value: integer `70000`, expected u16"},
      {R"({"config":{"video_fps":"60","audio_codec":1}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"config":{"device_name":"n"}})", "missing field `host`"},
      {R"({"config":{"host":"h","video_width":1,"video_height":1,"video_fps":1,)"
       R"("bitrate_kbps":1,"enable_audio":true,"audio_codec":"a"}})",
       "missing field `device_name`"},
      {R"({"config":{"host":"h","device_name":"n","video_width":1,"video_height":1,"video_fps":1,)"
       R"("bitrate_kbps":1,"enable_audio":true}})",
       "missing field `audio_codec`"},
      {R"({"config":true})",
       "invalid type: boolean `true`, expected struct DirectNegotiationConfig"},
  };
  for (const auto& c : cases) {
    auto config = read_direct_negotiation_config_arg("start_direct_streaming", args(c.args));
    ASSERT_FALSE(config) << c.args;
    EXPECT_EQ(config.error(), "invalid args `config` for command `start_direct_streaming`: " +
                                  std::string(c.failure))
        << c.args;
  }
}

TEST(VisitReadersTest, AcceptOnlyObjects) {
  EXPECT_TRUE(visit_mirror_config(json::Value::object()));
  auto array = visit_mirror_config(json::Value::array());
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error(), "invalid type: sequence, expected struct MirrorConfig");
  auto request = visit_rtsp_smoke_test_request(json::Value::parse(R"({"config":{}})"));
  EXPECT_TRUE(request) << request.error();
  auto native = visit_native_webrtc_config(json::Value::parse(kNativeConfig));
  EXPECT_TRUE(native) << native.error();
  auto direct = visit_direct_negotiation_config(json::Value::parse(kDirectConfig));
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->device_port, 27181);
  EXPECT_FALSE(visit_direct_negotiation_config(json::Value(5)));
}

}  // namespace
}  // namespace velmora::records
