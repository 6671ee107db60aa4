// Building, reading and writing the direct-streaming negotiation records.
#include "records/records/negotiation.h"

#include <cassert>
#include <utility>

namespace velmora::records {

NegotiateRequest make_negotiate_request(const DirectNegotiationConfig& config) {
  NegotiateRequest request;
  request.device_name = config.device_name;
  request.video.width = config.video_width;
  request.video.height = config.video_height;
  request.video.fps = config.video_fps;
  request.video.target_fps = config.video_fps;
  request.video.max_fps = config.video_fps;
  request.video.bitrate_kbps = config.bitrate_kbps;
  request.video.max_bitrate_kbps = config.bitrate_kbps;
  request.audio.enable = config.enable_audio;
  request.audio.codec = config.audio_codec;
  return request;
}

json::Result<NegotiateResponse> deserialize_negotiate_response(std::string_view body) {
  return json::from_text<NegotiateResponse>(body);
}

std::string encode_direct_negotiation_result(DirectNegotiationResult result) {
  return json::to_compact(result);
}

std::optional<TvConstraints> tv_constraints_from_response(const NegotiateResponse& response) {
  if (!response.video) {
    return std::nullopt;
  }
  const auto& video = *response.video;
  return TvConstraints{video.target_fps, video.max_tier, video.max_bitrate_kbps, video.bitrate_mode,
                       video.disable_abr.value_or(false)};
}

std::optional<TvInfo> tv_info_from_response(const NegotiateResponse& response) {
  if (!response.tv_info) {
    return std::nullopt;
  }
  const auto& info = *response.tv_info;
  return TvInfo{info.sdk_int, info.version_release, info.ip, info.mac, info.network};
}

namespace {

void put(json::Value& object, std::string_view key, json::Value value) {
  // Only records under construction come here; anything else is a caller's bug.
  assert(object.is_object() || object.is_null());
  object[std::string(key)] = std::move(value);
}

template <class T>
json::Value optional_value(const std::optional<T>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

}  // namespace

void to_value_field_u32(json::Value& object, std::string_view key, std::uint32_t value) {
  put(object, key, json::Value(static_cast<std::uint64_t>(value)));
}

void to_value_field_opt_u32(json::Value& object,
                            std::string_view key,
                            std::optional<std::uint32_t> value) {
  put(object, key, value ? json::Value(static_cast<std::uint64_t>(*value)) : json::Value(nullptr));
}

void to_value_field_u16(json::Value& object, std::string_view key, std::uint16_t value) {
  put(object, key, json::Value(static_cast<std::uint64_t>(value)));
}

void to_value_field_i32(json::Value& object, std::string_view key, std::int32_t value) {
  put(object, key, json::Value(static_cast<std::int64_t>(value)));
}

void to_value_field_opt_u64(json::Value& object,
                            std::string_view key,
                            std::optional<std::uint64_t> value) {
  put(object, key, optional_value(value));
}

void to_value_field_string(json::Value& object, std::string_view key, std::string_view value) {
  put(object, key, json::Value(std::string(value)));
}

void to_value_field_opt_string(json::Value& object,
                               std::string_view key,
                               const std::optional<std::string>& value) {
  put(object, key, optional_value(value));
}

void to_value_field_bool(json::Value& object, std::string_view key, bool value) {
  put(object, key, json::Value(value));
}

void to_value_field_opt_bool(json::Value& object, std::string_view key, std::optional<bool> value) {
  put(object, key, optional_value(value));
}

void to_value_field_string_list(json::Value& object,
                                std::string_view key,
                                const std::vector<std::string>& value) {
  json::Value list = json::Value::array();
  for (const auto& text : value) {
    list.push_back(text);
  }
  put(object, key, std::move(list));
}

}  // namespace velmora::records
