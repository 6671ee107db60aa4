#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "failure_text.h"
#include "records/records/feedback.h"

namespace velmora::records {
namespace {

TEST(FeedbackRepliesTest, ReadsSaveReplies) {
  auto only_code = read_feedback_save_response(R"({"code":0})");
  ASSERT_TRUE(only_code) << only_code.error();
  EXPECT_FALSE(only_code->message);
  EXPECT_FALSE(only_code->data);

  auto null_data = read_feedback_save_response(R"({"code":0,"data":null,"traceId":"x"})");
  ASSERT_TRUE(null_data);
  EXPECT_FALSE(null_data->data);
  auto empty_data = read_feedback_save_response(R"({"code":0,"data":{}})");
  ASSERT_TRUE(empty_data);
  ASSERT_TRUE(empty_data->data);
  EXPECT_FALSE(empty_data->data->feedback_id);

  auto negative = read_feedback_save_response(R"({"code":0,"data":{"feedbackId":-42}})");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->data->feedback_id, -42);

  auto array = read_feedback_save_response("[200, null, null]\n");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->code, 200);
  EXPECT_FALSE(array->message);
}

TEST(FeedbackRepliesTest, ReportsTheFailureTexts) {
  const std::pair<std::string_view, std::string_view> save_cases[] = {
      {R"({"code":0,"data":{"feedbackId":"12"}})", "invalid type: string \"12\", expected i64"},
      {R"({"code":200.0})", "invalid type: floating point `200.0`, expected i32"},
      {R"({"code":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {"[200]", "invalid length 1, expected struct FeedbackSaveResponse with 3 elements"},
      {R"([0,null,[]])",
       "invalid length 0, expected struct FeedbackSaveResponseData with 1 element"},
      {R"([0,null,null,1])", "trailing characters"},
      {R"({"code":0} x)", "trailing characters"},
      {R"({"message":"m"})", "missing field `code`"},
      {"", "EOF while parsing a value"},
  };
  for (auto [text, failure] : save_cases) {
    auto r = read_feedback_save_response(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(strip_position(r.error()), failure) << text;
  }

  auto upload = read_feedback_upload_response(
      R"({"success":true,"code":200,"result":"https://x/log.zip","timestamp":1})");
  ASSERT_TRUE(upload) << upload.error();
  EXPECT_EQ(upload->result, "https://x/log.zip");
  EXPECT_FALSE(upload->message);
  const std::pair<std::string_view, std::string_view> upload_cases[] = {
      {"{}", "missing field `success`"},
      {R"({"success":true})", "missing field `code`"},
      {R"([true,null,200])",
       "invalid length 3, expected struct FeedbackUploadResponse with 4 elements"},
      {"[]", "invalid length 0, expected struct FeedbackUploadResponse with 4 elements"},
      {R"("ok")", "invalid type: string \"ok\", expected struct FeedbackUploadResponse"},
  };
  for (auto [text, failure] : upload_cases) {
    auto r = read_feedback_upload_response(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(strip_position(r.error()), failure) << text;
  }
}

TEST(FeedbackAnswersTest, WritesCompactAndKeepsCredentialsOutOfLogs) {
  EXPECT_EQ(encode_feedback_upload_result({-1, "", "velmoracast_feedback_logs.zip", true}),
            R"({"feedback_id":-1,"log_url":"","file_name":"velmoracast_feedback_logs.zip",)"
            R"("skipped":true})");
  EXPECT_EQ(encode_debug_log_entries({}), "[]");
  EXPECT_EQ(encode_debug_log_entries(
                {{"t", std::nullopt, "backend", "INFO", "m"}, {"t2", "qz-1", "web", "WARN", "n"}}),
            R"([{"timestamp":"t","session_id":null,"source":"backend","level":"INFO",)"
            R"("message":"m"},{"timestamp":"t2","session_id":"qz-1","source":"web",)"
            R"("level":"WARN","message":"n"}])");

  json::Writer w(json::Layout::compact);
  w.begin_object();
  w.key("device");
  serialize_feedback_device_info(w, {"m", "PC_X", "Desktop-windows", "PC", "o", "w", "host"});
  serialize_feedback_app_info_field(w, {"tv.zuno.velmora.cast.pc", "1.5.663"});
  w.end_object();
  EXPECT_EQ(w.take(),
            R"({"device":{"mac":"m","dnum":"PC_X","model":"Desktop-windows","brand":"PC",)"
            R"("ovMac":"o","ovWifiMac":"w","androidId":"host"},)"
            R"("ovApp":{"packageName":"tv.zuno.velmora.cast.pc","versionName":"1.5.663"}})");

  FeedbackServiceSettings settings;
  EXPECT_TRUE(settings.app_key.empty());
  FeedbackDeveloperInfo developer{
      "ABCD1234", "0123456789abcdef0123456789abcdef", "pkg", "1.5.663", 663, "3"};
  FeedbackSaveRequest body;
  body.developer = developer;
  std::string line = json::to_log(body);
  EXPECT_EQ(line.find("ABCD1234"), std::string::npos) << line;
  EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos) << line;
  EXPECT_NE(line.find("vercode: 663"), std::string::npos) << line;
}

}  // namespace
}  // namespace velmora::records
