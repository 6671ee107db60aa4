// Records exchanged with the maker's feedback service, the answers of the feedback-upload and
// debug-log commands, and the service's credentials.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record.h"
#include "records/json/writer.h"
#include "records/records/json_record.h"

namespace velmora::records {

// The feedback service's application credentials. Settings, not logic: whoever builds the
// application supplies them; they never reach a log line.
struct FeedbackServiceSettings {
  std::string app_key;     // 8 characters, upper-case letters and digits
  std::string app_secret;  // 32 lower-case hexadecimal characters
};

struct FeedbackDeveloperInfo {
  std::string apikey;
  std::string secretkey;
  std::string packagename;
  std::string vername;
  std::int64_t vercode = 0;
  std::string dynamic_code;
};

struct FeedbackUserInfo {
  std::string user_token;
  std::string nickname;
  std::string app_id;
};

struct FeedbackDeviceInfo {
  std::string mac;
  std::string dnum;
  std::string model;
  std::string brand;
  std::string ov_mac;
  std::string ov_wifi_mac;
  std::string android_id;
};

struct FeedbackParam {
  std::string channel_code;
};

struct FeedbackAppInfo {
  std::string package_name;
  std::string version_name;
};

// Body of the save request.
struct FeedbackSaveRequest {
  FeedbackDeveloperInfo developer;
  FeedbackUserInfo user;
  FeedbackDeviceInfo device;
  FeedbackParam param;
  FeedbackAppInfo ov_app;
  std::int32_t data = 0;  // the feedback type
};

struct FeedbackSaveResponseData {
  std::optional<std::int64_t> feedback_id;
};

struct FeedbackSaveResponse {
  std::int32_t code = 0;
  std::optional<std::string> message;
  std::optional<FeedbackSaveResponseData> data;
};

struct FeedbackUploadResponse {
  bool success = false;
  std::optional<std::string> message;
  std::int32_t code = 0;
  std::optional<std::string> result;
};

struct FeedbackUploadResult {
  std::int64_t feedback_id = 0;
  std::string log_url;
  std::string file_name;
  bool skipped = false;
};

struct DebugLogEntry {
  std::string timestamp;
  std::optional<std::string> session_id;
  std::string source;
  std::string level;
  std::string message;
};

}  // namespace velmora::records

VELMORA_RECORDS_JSON(FeedbackDeveloperInfo,
                     field("apikey", &R::apikey),
                     field("secretkey", &R::secretkey),
                     field("packagename", &R::packagename),
                     field("vername", &R::vername),
                     field("vercode", &R::vercode),
                     field("dynamicCode", &R::dynamic_code));
VELMORA_RECORDS_JSON(FeedbackUserInfo,
                     field("userToken", &R::user_token),
                     field("nickname", &R::nickname),
                     field("appId", &R::app_id));
VELMORA_RECORDS_JSON(FeedbackDeviceInfo,
                     field("mac", &R::mac),
                     field("dnum", &R::dnum),
                     field("model", &R::model),
                     field("brand", &R::brand),
                     field("ovMac", &R::ov_mac),
                     field("ovWifiMac", &R::ov_wifi_mac),
                     field("androidId", &R::android_id));
VELMORA_RECORDS_JSON(FeedbackParam, field("channelCode", &R::channel_code));
VELMORA_RECORDS_JSON(FeedbackAppInfo,
                     field("packageName", &R::package_name),
                     field("versionName", &R::version_name));
VELMORA_RECORDS_JSON(FeedbackSaveRequest,
                     field("developer", &R::developer),
                     field("user", &R::user),
                     field("device", &R::device),
                     field("param", &R::param),
                     field("ovApp", &R::ov_app),
                     field("data", &R::data));
VELMORA_RECORDS_JSON(FeedbackSaveResponseData, field("feedbackId", &R::feedback_id));
VELMORA_RECORDS_JSON(FeedbackSaveResponse,
                     field("code", &R::code),
                     field("message", &R::message),
                     field("data", &R::data));
VELMORA_RECORDS_JSON(FeedbackUploadResponse,
                     field("success", &R::success),
                     field("message", &R::message),
                     field("code", &R::code),
                     field("result", &R::result));
VELMORA_RECORDS_JSON(FeedbackUploadResult,
                     field("feedback_id", &R::feedback_id),
                     field("log_url", &R::log_url),
                     field("file_name", &R::file_name),
                     field("skipped", &R::skipped));
VELMORA_RECORDS_JSON(DebugLogEntry,
                     field("timestamp", &R::timestamp),
                     field("session_id", &R::session_id),
                     field("source", &R::source),
                     field("level", &R::level),
                     field("message", &R::message));

// The log form of the developer part never shows the credentials.
template <>
void velmora::json::append_log<velmora::records::FeedbackDeveloperInfo>(
    std::string& out, const velmora::records::FeedbackDeveloperInfo& value);

namespace velmora::records {

// Part writers: each writes its object where the body writer has put the key.
void serialize_feedback_developer_info(json::Writer& w, const FeedbackDeveloperInfo& info);
void serialize_feedback_user_info(json::Writer& w, const FeedbackUserInfo& info);
void serialize_feedback_device_info(json::Writer& w, const FeedbackDeviceInfo& info);
void serialize_feedback_param(json::Writer& w, const FeedbackParam& param);
// Writes the key "ovApp" and then the object.
void serialize_feedback_app_info_field(json::Writer& w, const FeedbackAppInfo& info);

// Reply bodies; only whitespace may follow the value.
json::Result<FeedbackSaveResponse> read_feedback_save_response(std::string_view text);
json::Result<FeedbackUploadResponse> read_feedback_upload_response(std::string_view text);

// The "data" value inside the save reply.
template <class Src>
json::Result<FeedbackSaveResponseData> read_feedback_save_response_data(Src& src) {
  return json::read_as<FeedbackSaveResponseData>(src);
}

std::string encode_feedback_upload_result(const FeedbackUploadResult& result);

void serialize_debug_log_entry(json::Writer& w, const DebugLogEntry& entry);
// Answer of get_recent_debug_log_history; "[]" when empty.
std::string encode_debug_log_entries(const std::vector<DebugLogEntry>& entries);

}  // namespace velmora::records
