#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "records/records/command_requests.h"

namespace velmora::records {
namespace {

json::CommandPayload args(std::string_view text) {
  return json::Value::parse(text);
}

struct FailureCase {
  std::string_view args;
  std::string_view failure;
};

TEST(TranscodeOptionsTest, ReadsBothShapesAndLogs) {
  const std::string_view inputs[] = {
      R"({"id":"t1","options":{"input_path":"/v/a.mkv","output_dir":"/v/out","format":"mp4",)"
      R"("resolution":"1080p","quality":"medium","hdr_to_sdr":true,"extra":1}})",
      R"({"options":["/v/a.mkv","/v/out","mp4","1080p","medium",true]})",
  };
  for (auto text : inputs) {
    auto options = read_transcode_options_arg("start_transcode_task", args(text));
    ASSERT_TRUE(options) << text << ": " << options.error();
    EXPECT_EQ(json::to_log(*options),
              "TranscodeOptions { input_path: \"/v/a.mkv\", output_dir: \"/v/out\", "
              "format: \"mp4\", resolution: \"1080p\", quality: \"medium\", hdr_to_sdr: true }");
  }
}

TEST(TranscodeOptionsTest, FailureTexts) {
  const FailureCase cases[] = {
      {R"({"options":{"input_path":"i","output_dir":"o","format":"f","resolution":"r",)"
       R"("quality":null,"hdr_to_sdr":false}})",
       "invalid type: null, expected a string"},
      {R"({"options":{"input_path":"i","output_dir":"o","format":"f","resolution":"r",)"
       R"("quality":"medium","hdr_to_sdr":"true"}})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"options":{"input_path":"i","output_dir":"o","format":"f","resolution":"r",)"
       R"("quality":"medium"}})",
       "missing field `hdr_to_sdr`"},
      {R"({"options":["i","o","f","r","medium"]})",
       "invalid length 5, expected struct TranscodeOptions with 6 elements"},
      {R"({"options":["i","o","f","r","medium",false,1]})",
       "invalid length 7, expected fewer elements in array"},
      {R"({"options":{}})", "missing field `input_path`"},
  };
  for (const auto& c : cases) {
    auto options = read_transcode_options_arg("start_transcode_task", args(c.args));
    ASSERT_FALSE(options) << c.args;
    EXPECT_EQ(options.error(), "invalid args `options` for command `start_transcode_task`: " +
                                   std::string(c.failure))
        << c.args;
  }
}

TEST(SendCommandParamsTest, KeepsEventDataAndLogsIt) {
  auto params = read_send_command_params_arg(
      "send_command",
      args(R"({"params":{"device_id":"skipped","device_ip":"192.168.1.9","device_port":52358,)"
           R"("event_name":"open","event_data":{"z":[1,-2,1.5,"t\"q"],"a":null,"m":true}}})"));
  ASSERT_TRUE(params) << params.error();
  EXPECT_EQ(params->device_port, 52358);
  EXPECT_EQ(json::write_compact(params->event_data),
            R"({"a":null,"m":true,"z":[1,-2,1.5,"t\"q"]})");
  EXPECT_EQ(json::to_log(*params),
            "SendCommandParams { device_ip: \"192.168.1.9\", device_port: 52358, "
            "event_name: \"open\", event_data: Object {\"a\": Null, \"m\": Bool(true), "
            "\"z\": Array [Number(1), Number(-2), Number(1.5), String(\"t\\\"q\")]} }");

  auto empty = read_send_command_params_arg(
      "send_command",
      args(R"({"params":{"device_ip":"10.0.0.2","device_port":52358,"event_name":"e",)"
           R"("event_data":{}}})"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(json::to_log(*empty),
            "SendCommandParams { device_ip: \"10.0.0.2\", device_port: 52358, event_name: \"e\", "
            "event_data: Object {} }");

  auto null_data =
      read_send_command_params_arg("send_command", args(R"({"params":["h",1,"e",null]})"));
  ASSERT_TRUE(null_data) << null_data.error();
  EXPECT_TRUE(null_data->event_data.is_null());
}

TEST(SendCommandParamsTest, FailureTexts) {
  const FailureCase cases[] = {
      {R"({"params":{"device_ip":"h","device_port":70000,"event_name":"e","event_data":1}})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"params":{"device_ip":"h","device_port":-1,"event_name":"e","event_data":1}})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"params":{"device_ip":"h","device_port":1.5,"event_name":"e","event_data":1}})",
       "invalid type: floating point `1.5`, expected u16"},
      {R"({"params":{"device_ip":"h","device_port":1,"event_name":"e"}})",
       "missing field `event_data`"},
      {R"({"params":{"device_ip":5,"device_port":"52358","event_name":"e","event_data":1}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"params":["h",1,"e"]})",
       "invalid length 3, expected struct SendCommandParams with 4 elements"},
      {R"({"other":1})", "command send_command missing required key params"},
  };
  for (const auto& c : cases) {
    auto params = read_send_command_params_arg("send_command", args(c.args));
    ASSERT_FALSE(params) << c.args;
    EXPECT_EQ(params.error(),
              "invalid args `params` for command `send_command`: " + std::string(c.failure))
        << c.args;
  }
}

TEST(MirrorFailureContextTest, ReadsBothShapesAndWritesEveryKey) {
  const std::string_view inputs[] = {
      R"({"context":{"protocol":"direct","stage":"negotiate","error":"timeout",)"
      R"("triggered_at":"2026-12-15T03:00:00.000Z"}})",
      R"({"context":["direct",null,"negotiate",null,"timeout",null,null,null,null,)"
      R"("2026-12-15T03:00:00.000Z"]})",
  };
  for (auto text : inputs) {
    auto context = read_mirror_failure_context_arg("auto_upload_mirror_failure_logs", args(text));
    ASSERT_TRUE(context) << text << ": " << context.error();
    EXPECT_FALSE(context->transport || context->reason || context->attempt_id ||
                 context->device_name || context->device_ip || context->source_id);
    EXPECT_EQ(json::to_pretty(*context), "{\n"
                                         "  \"protocol\": \"direct\",\n"
                                         "  \"transport\": null,\n"
                                         "  \"stage\": \"negotiate\",\n"
                                         "  \"reason\": null,\n"
                                         "  \"error\": \"timeout\",\n"
                                         "  \"attempt_id\": null,\n"
                                         "  \"device_name\": null,\n"
                                         "  \"device_ip\": null,\n"
                                         "  \"source_id\": null,\n"
                                         "  \"triggered_at\": \"2026-12-15T03:00:00.000Z\"\n"
                                         "}");
  }
}

TEST(MirrorFailureContextTest, FailureTexts) {
  const FailureCase cases[] = {
      {R"({"context":{"protocol":"p","stage":"s","triggered_at":"t"}})", "missing field `error`"},
      {R"({"context":{"protocol":"p","stage":"s","error":"e","triggered_at":"t","transport":3}})",
       "invalid type: integer `3`, expected a string"},
      {R"({"context":["p",null,"s",null,"e",null,null,null,null]})",
       "invalid length 9, expected struct MirrorFailureAutoUploadContext with 10 elements"},
      {R"({"context":"p"})",
       R"(invalid type: string "p", expected struct MirrorFailureAutoUploadContext)"},
  };
  for (const auto& c : cases) {
    auto context = read_mirror_failure_context_arg("auto_upload_mirror_failure_logs", args(c.args));
    ASSERT_FALSE(context) << c.args;
    EXPECT_EQ(context.error(),
              "invalid args `context` for command `auto_upload_mirror_failure_logs`: " +
                  std::string(c.failure))
        << c.args;
  }
}

TEST(CutoutsTest, ReadsListsWithDefaultRadius) {
  auto cutouts = read_cutouts_arg(
      "update_receiver_video_surface",
      args(R"({"cutouts":[[0,0,10,10],[-4,10,120,40,8],{"x":-2147483648,"y":2147483647,)"
           R"("width":1,"height":2},{"radius":3,"height":4,"width":5,"y":6,"x":7}]})"));
  ASSERT_TRUE(cutouts) << cutouts.error();
  ASSERT_EQ(cutouts->size(), 4u);
  EXPECT_EQ((*cutouts)[0].radius, 0);
  EXPECT_EQ((*cutouts)[1].radius, 8);
  EXPECT_EQ((*cutouts)[2].x, -2147483648);
  EXPECT_EQ((*cutouts)[2].radius, 0);
  EXPECT_EQ((*cutouts)[3].radius, 3);
  EXPECT_EQ(describe_cutouts(*cutouts),
            (std::vector<std::string>{"(0,0) 10x10", "(-4,10) 120x40",
                                      "(-2147483648,2147483647) 1x2", "(7,6) 5x4"}));

  auto empty = read_cutouts_arg("update_cast_video_surface", args(R"({"cutouts":[]})"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(describe_cutouts(*empty).empty());
}

TEST(CutoutsTest, FailureTexts) {
  const FailureCase cases[] = {
      {R"({"cutouts":null})", "invalid type: null, expected a sequence"},
      {R"({"cutouts":{}})", "invalid type: map, expected a sequence"},
      {R"({})", "command update_cast_video_surface missing required key cutouts"},
      {R"({"cutouts":[[0,0,10]]})",
       "invalid length 3, expected struct VideoSurfaceCutout with 5 elements"},
      {R"({"cutouts":[[0,0,10,10,4,1]]})", "invalid length 6, expected fewer elements in array"},
      {R"({"cutouts":[{"x":0,"y":0,"width":1,"height":1,"radius":null}]})",
       "invalid type: null, expected i32"},
      {R"({"cutouts":[{"x":0,"y":0,"width":10.5,"height":1}]})",
       "invalid type: floating point `10.5`, expected i32"},
      {R"({"cutouts":[[0,0,1,1],{"x":2147483648,"y":0,"width":1,"height":1}]})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"cutouts":[{"x":0,"width":1,"height":1}]})", "missing field `y`"},
      {R"({"cutouts":[7]})", "invalid type: integer `7`, expected struct VideoSurfaceCutout"},
  };
  for (const auto& c : cases) {
    auto cutouts = read_cutouts_arg("update_cast_video_surface", args(c.args));
    ASSERT_FALSE(cutouts) << c.args;
    EXPECT_EQ(cutouts.error(), "invalid args `cutouts` for command `update_cast_video_surface`: " +
                                   std::string(c.failure))
        << c.args;
  }
}

TEST(CommandRequestValueReadersTest, SingleElementAndObjectReaders) {
  auto one = deserialize_video_surface_cutout(json::Value::parse("[1,2,3,4]"));
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->height, 4);
  EXPECT_FALSE(visit_video_surface_cutout(json::Value::parse("[1,2,3,4]")));
  EXPECT_TRUE(
      visit_video_surface_cutout(json::Value::parse(R"({"x":1,"y":2,"width":3,"height":4})")));
  auto list = deserialize_video_surface_cutouts(json::Value::parse("[[1,2,3,4]]"));
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->size(), 1u);
  EXPECT_TRUE(visit_transcode_options(json::Value::parse(
      R"({"input_path":"i","output_dir":"o","format":"f","resolution":"r","quality":"q",)"
      R"("hdr_to_sdr":false})")));
  EXPECT_TRUE(deserialize_send_command_params(json::Value::parse(R"(["h",1,"e",[]])")));
  EXPECT_FALSE(visit_send_command_params(json::Value::parse(R"(["h",1,"e",[]])")));
  EXPECT_TRUE(deserialize_mirror_failure_context(
      json::Value::parse(R"({"protocol":"p","stage":"s","error":"e","triggered_at":"t"})")));
  EXPECT_TRUE(visit_mirror_failure_context(
      json::Value::parse(R"({"protocol":"p","stage":"s","error":"e","triggered_at":"t"})")));
  EXPECT_TRUE(deserialize_transcode_options(json::Value::parse(R"(["i","o","f","r","q",true])")));
}

}  // namespace
}  // namespace velmora::records
