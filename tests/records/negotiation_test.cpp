#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "failure_text.h"
#include "records/records/negotiation.h"

namespace velmora::records {
namespace {

DirectNegotiationConfig sample_config() {
  DirectNegotiationConfig config;
  config.host = "192.168.1.20";
  config.device_name = "Velmora PC";
  config.video_width = 1920;
  config.video_height = 1080;
  config.video_fps = 60;
  config.bitrate_kbps = 8000;
  config.enable_audio = false;
  config.audio_codec = "aac";
  return config;
}

TEST(NegotiateRequestTest, CompactBodyWithFixedValues) {
  EXPECT_EQ(json::to_compact(make_negotiate_request(sample_config())),
            R"({"protocolVersion":1,"deviceName":"Velmora PC","transport":"tcp",)"
            R"("video":{"codec":"H264","width":1920,"height":1080,"fps":60,"targetFps":60,)"
            R"("minFps":15,"maxFps":60,"bitrateKbps":8000,"maxBitrateKbps":8000,)"
            R"("bitrateMode":"cbr","preferIntraRefresh":true,"senderControlled":true},)"
            R"("audio":{"enable":false,"codec":"aac","bitrateKbps":128},)"
            R"("control":{"supportBackpressure":true,"supportAdaptiveTargetFps":true,)"
            R"("supportTransportHealthFeedback":true,"playoutMode":"low_latency"}})");
}

TEST(NegotiateResponseTest, ReadsReplies) {
  auto minimal = deserialize_negotiate_response(R"({"status":"accept"})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->status, "accept");
  EXPECT_FALSE(minimal->protocol_version || minimal->session_id || minimal->ports ||
               minimal->tv_info || minimal->video || minimal->reason || minimal->retry_after_ms);

  auto full = deserialize_negotiate_response(
      R"( {"extra":[1,2],"protocolVersion":1,"status":"accept","sessionId":"s-1",)"
      R"("ports":{"video":27183,"audio":27184,"control":27185,"other":{}},)"
      R"("tvInfo":{"sdkInt":30,"versionRelease":"11","ip":"192.168.1.20","mac":null},)"
      R"("video":{"targetFps":30,"maxTier":2,"maxBitrateKbps":6000,"bitrateMode":"vbr",)"
      R"("disableAbr":true},"reason":null,"retryAfterMs":null} )");
  ASSERT_TRUE(full) << full.error();
  ASSERT_TRUE(full->ports);
  EXPECT_EQ(full->ports->control, 27185);
  EXPECT_EQ(full->tv_info->sdk_int, 30u);
  EXPECT_FALSE(full->tv_info->mac);
  EXPECT_EQ(full->video->max_bitrate_kbps, 6000u);
  EXPECT_FALSE(full->retry_after_ms);

  auto array = deserialize_negotiate_response(R"([1,"accept",null,null,null,null,null,null])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->protocol_version, 1u);
  EXPECT_EQ(array->status, "accept");

  auto nested_arrays = deserialize_negotiate_response(
      R"({"status":"busy","ports":[1,2,3],"video":[null,null,null,null,null],"retryAfterMs":500})");
  ASSERT_TRUE(nested_arrays) << nested_arrays.error();
  EXPECT_EQ(nested_arrays->ports->audio, 2);
  EXPECT_EQ(nested_arrays->retry_after_ms, 500u);
}

TEST(NegotiateResponseTest, FailureTexts) {
  struct Case {
    std::string_view body;
    std::string_view failure;
  };

  const Case cases[] = {
      {R"({})", "missing field `status`"},
      {R"({"status":null})", "invalid type: null, expected a string"},
      {R"({"status":"accept","ports":{"video":1,"audio":2}})", "missing field `control`"},
      {R"({"status":"accept","ports":{"video":65536,"audio":1,"control":2}})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"status":"accept","retryAfterMs":"500"})",
       R"(invalid type: string "500", expected u64)"},
      {R"({"status":"accept","retryAfterMs":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"status":"accept","retryAfterMs":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"status":"accept","status":"reject"})", "duplicate field `status`"},
      {R"({"status":"a","tvInfo":{"ip":"x","ip":"y"}})", "duplicate field `ip`"},
      {R"({"status":"a","protocolVersion":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"status":"a","video":{"disableAbr":"true"}})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"([1,"accept",null,null,null,null,null])",
       "invalid length 7, expected struct NegotiateResponse with 8 elements"},
      {R"({"status":"a","ports":[1,2]})",
       "invalid length 2, expected struct NegotiatePortsResp with 3 elements"},
      {R"({"status":"a","video":[1]})",
       "invalid length 1, expected struct NegotiateVideoResp with 5 elements"},
      {R"({"status":"a","tvInfo":[]})",
       "invalid length 0, expected struct NegotiateTvInfoResp with 5 elements"},
      {R"({"status":"a","ports":"x"})",
       R"(invalid type: string "x", expected struct NegotiatePortsResp)"},
      {R"("accept")", R"(invalid type: string "accept", expected struct NegotiateResponse)"},
      {R"(<html>)", "expected value"},
      {R"({"status":"accept"} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto reply = deserialize_negotiate_response(c.body);
    ASSERT_FALSE(reply) << c.body;
    EXPECT_EQ(strip_position(reply.error()), c.failure) << c.body;
  }
}

TEST(DirectNegotiationResultTest, BuiltFromReplyAndWritten) {
  struct Case {
    std::string_view body;
    std::string_view constraints;
  };

  const Case cases[] = {
      {R"({"status":"accept","video":{"targetFps":30}})",
       R"({"target_fps":30,"max_tier":null,"max_bitrate_kbps":null,"bitrate_mode":null,)"
       R"("disable_abr":false})"},
      {R"({"status":"accept","video":{"disableAbr":false,"bitrateMode":"cbr"}})",
       R"({"target_fps":null,"max_tier":null,"max_bitrate_kbps":null,"bitrate_mode":"cbr",)"
       R"("disable_abr":false})"},
      {R"({"status":"accept","video":{"disableAbr":true,"maxTier":3,"maxBitrateKbps":9000}})",
       R"({"target_fps":null,"max_tier":3,"max_bitrate_kbps":9000,"bitrate_mode":null,)"
       R"("disable_abr":true})"},
      {R"({"status":"accept"})", "null"},
  };
  for (const auto& c : cases) {
    auto reply = deserialize_negotiate_response(c.body);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(json::to_compact(tv_constraints_from_response(*reply)), c.constraints) << c.body;
  }

  auto reply = deserialize_negotiate_response(
      R"({"status":"accept","sessionId":"s","tvInfo":{"sdkInt":29,"network":"wifi"}})");
  ASSERT_TRUE(reply) << reply.error();
  DirectNegotiationResult result{true,
                                 27183,
                                 27184,
                                 27185,
                                 reply->session_id,
                                 std::nullopt,
                                 tv_constraints_from_response(*reply),
                                 tv_info_from_response(*reply)};
  EXPECT_EQ(encode_direct_negotiation_result(result),
            R"({"success":true,"video_port":27183,"audio_port":27184,"control_port":27185,)"
            R"("session_id":"s","error_message":null,"tv_constraints":null,)"
            R"("tv_info":{"sdk_int":29,"version_release":null,"ip":null,"mac":null,)"
            R"("network":"wifi"}})");
  EXPECT_EQ(encode_direct_negotiation_result(DirectNegotiationResult{}),
            R"({"success":false,"video_port":0,"audio_port":0,"control_port":0,)"
            R"("session_id":null,"error_message":null,"tv_constraints":null,"tv_info":null})");
}

TEST(DirectNegotiationResultTest, LogForm) {
  DirectNegotiationResult result{true,
                                 1,
                                 2,
                                 3,
                                 std::nullopt,
                                 std::nullopt,
                                 TvConstraints{30, std::nullopt, std::nullopt, std::nullopt, false},
                                 std::nullopt};
  EXPECT_EQ(json::to_log(result),
            "DirectNegotiationResult { success: true, video_port: 1, audio_port: 2, "
            "control_port: 3, session_id: None, error_message: None, "
            "tv_constraints: Some(TvConstraints { target_fps: Some(30), max_tier: None, "
            "max_bitrate_kbps: None, bitrate_mode: None, disable_abr: false }), tv_info: None }");
  TvInfo info{29, "10", "10.0.0.5", std::nullopt, "eth\n0"};
  EXPECT_EQ(json::to_log(info), "TvInfo { sdk_int: Some(29), version_release: Some(\"10\"), "
                                "ip: Some(\"10.0.0.5\"), mac: None, network: Some(\"eth\\n0\") }");
}

TEST(ValueFieldWritersTest, GenericWritersReplaceAndSort) {
  json::Value object;
  to_value_field_u32(object, "u32", 4294967295u);
  to_value_field_opt_u32(object, "opt_u32", std::nullopt);
  to_value_field_u16(object, "u16", 65535);
  to_value_field_i32(object, "i32", -5);
  to_value_field_opt_u64(object, "opt_u64", 18446744073709551615u);
  to_value_field_string(object, "string", "a\"b");
  to_value_field_opt_string(object, "opt_string", std::nullopt);
  to_value_field_bool(object, "bool", true);
  to_value_field_opt_bool(object, "opt_bool", false);
  to_value_field_string_list(object, "list", {"x", "y"});
  to_value_field_string_list(object, "empty", {});
  to_value_field_u32(object, "i32", 7);  // replaces the earlier value
  EXPECT_EQ(json::write_compact(object),
            R"({"bool":true,"empty":[],"i32":7,"list":["x","y"],"opt_bool":false,)"
            R"("opt_string":null,"opt_u32":null,"opt_u64":18446744073709551615,)"
            R"("string":"a\"b","u16":65535,"u32":4294967295})");
}

// Stand-ins for the phone receiver's reply parts.
struct FakePart {
  json::Result<json::Value> value;

  json::Result<json::Value> serialize() const { return value; }
};

TEST(ValueFieldWritersTest, ReceiverReplyKeysComeOutSorted) {
  json::Value reply = json::Value::object();
  to_value_field_string(reply, "status", "accept");
  ASSERT_TRUE(to_value_field_video_info(
      reply, FakePart{json::Value::parse(R"({"maxTier":2,"targetFps":30})")}));
  ASSERT_TRUE(to_value_field_tv_info(reply, FakePart{json::Value::parse(R"({"sdkInt":0})")}));
  to_value_field_opt_string(reply, "sessionId", "rx-1");
  ASSERT_TRUE(to_value_field_proto_info(reply, FakePart{json::Value::parse(R"({"version":2})")}));
  to_value_field_u32(reply, "protocolVersion", 1);
  ASSERT_TRUE(
      to_value_field_ports_info(reply, FakePart{json::Value::parse(R"({"video":1,"audio":2})")}));
  EXPECT_EQ(json::write_compact(reply),
            R"({"ports":{"audio":2,"video":1},"proto":{"version":2},"protocolVersion":1,)"
            R"("sessionId":"rx-1","status":"accept","tvInfo":{"sdkInt":0},)"
            R"("video":{"maxTier":2,"targetFps":30}})");

  auto failed = to_value_field_tv_info(reply, FakePart{std::unexpected("writer broke")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "writer broke");
  EXPECT_EQ(reply["tvInfo"], json::Value::parse(R"({"sdkInt":0})"));
}

}  // namespace
}  // namespace velmora::records
