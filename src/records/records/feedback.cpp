// JSON forms of the feedback service's records.
#include "records/records/feedback.h"

template <>
void velmora::json::append_log<velmora::records::FeedbackDeveloperInfo>(
    std::string& out, const velmora::records::FeedbackDeveloperInfo& value) {
  out += "FeedbackDeveloperInfo { apikey: <redacted>, secretkey: <redacted>, packagename: ";
  append_log(out, value.packagename);
  out += ", vername: ";
  append_log(out, value.vername);
  out += ", vercode: ";
  append_log(out, value.vercode);
  out += ", dynamicCode: ";
  append_log(out, value.dynamic_code);
  out += " }";
}

namespace velmora::records {

void serialize_feedback_developer_info(json::Writer& w, const FeedbackDeveloperInfo& info) {
  json::write_as(w, info);
}

void serialize_feedback_user_info(json::Writer& w, const FeedbackUserInfo& info) {
  json::write_as(w, info);
}

void serialize_feedback_device_info(json::Writer& w, const FeedbackDeviceInfo& info) {
  json::write_as(w, info);
}

void serialize_feedback_param(json::Writer& w, const FeedbackParam& param) {
  json::write_as(w, param);
}

void serialize_feedback_app_info_field(json::Writer& w, const FeedbackAppInfo& info) {
  w.key("ovApp");
  json::write_as(w, info);
}

json::Result<FeedbackSaveResponse> read_feedback_save_response(std::string_view text) {
  return json::from_text<FeedbackSaveResponse>(text);
}

json::Result<FeedbackUploadResponse> read_feedback_upload_response(std::string_view text) {
  return json::from_text<FeedbackUploadResponse>(text);
}

std::string encode_feedback_upload_result(const FeedbackUploadResult& result) {
  return json::to_compact(result);
}

void serialize_debug_log_entry(json::Writer& w, const DebugLogEntry& entry) {
  json::write_as(w, entry);
}

std::string encode_debug_log_entries(const std::vector<DebugLogEntry>& entries) {
  return json::to_compact(entries);
}

}  // namespace velmora::records
