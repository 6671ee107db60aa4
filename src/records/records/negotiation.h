// The direct-streaming negotiation with a television: the request body, the television's
// reply, the start command's answer, and the field writers of records built as JSON values.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record.h"
#include "records/records/json_record.h"
#include "records/records/mirroring.h"

namespace velmora::records {

// The defaults are the fixed values every request carries.
struct NegotiateVideoReq {
  std::string codec = "H264";
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t target_fps = 0;
  std::uint32_t min_fps = 15;
  std::uint32_t max_fps = 0;
  std::uint32_t bitrate_kbps = 0;
  std::uint32_t max_bitrate_kbps = 0;
  std::string bitrate_mode = "cbr";
  bool prefer_intra_refresh = true;
  bool sender_controlled = true;
};

struct NegotiateAudioReq {
  bool enable = false;
  std::string codec;
  std::uint32_t bitrate_kbps = 128;
};

struct NegotiateControlReq {
  bool support_backpressure = true;
  bool support_adaptive_target_fps = true;
  bool support_transport_health_feedback = true;
  std::string playout_mode = "low_latency";
};

// Written only, compact, as the body of POST "/cast/request".
struct NegotiateRequest {
  std::uint32_t protocol_version = 1;
  std::string device_name;
  std::string transport = "tcp";
  NegotiateVideoReq video;
  NegotiateAudioReq audio;
  NegotiateControlReq control;
};

struct NegotiatePortsResp {
  std::uint16_t video = 0;
  std::uint16_t audio = 0;
  std::uint16_t control = 0;
};

struct NegotiateVideoResp {
  std::optional<std::uint32_t> target_fps;
  std::optional<std::uint32_t> max_tier;
  std::optional<std::uint32_t> max_bitrate_kbps;
  std::optional<std::string> bitrate_mode;
  std::optional<bool> disable_abr;
};

struct NegotiateTvInfoResp {
  std::optional<std::uint32_t> sdk_int;
  std::optional<std::string> version_release;
  std::optional<std::string> ip;
  std::optional<std::string> mac;
  std::optional<std::string> network;
};

// The television's reply; only "status" is required ("accept" means accepted).
struct NegotiateResponse {
  std::optional<std::uint32_t> protocol_version;
  std::string status;
  std::optional<std::string> session_id;
  std::optional<NegotiatePortsResp> ports;
  std::optional<NegotiateTvInfoResp> tv_info;
  std::optional<NegotiateVideoResp> video;
  std::optional<std::string> reason;
  std::optional<std::uint64_t> retry_after_ms;
};

struct TvConstraints {
  std::optional<std::uint32_t> target_fps;
  std::optional<std::uint32_t> max_tier;
  std::optional<std::uint32_t> max_bitrate_kbps;
  std::optional<std::string> bitrate_mode;
  bool disable_abr = false;
};

struct TvInfo {
  std::optional<std::uint32_t> sdk_int;
  std::optional<std::string> version_release;
  std::optional<std::string> ip;
  std::optional<std::string> mac;
  std::optional<std::string> network;
};

// The answer of start_direct_streaming.
struct DirectNegotiationResult {
  bool success = false;
  std::uint16_t video_port = 0;
  std::uint16_t audio_port = 0;
  std::uint16_t control_port = 0;
  std::optional<std::string> session_id;
  std::optional<std::string> error_message;
  std::optional<TvConstraints> tv_constraints;
  std::optional<TvInfo> tv_info;
};

// The request direct streaming sends for `config`.
NegotiateRequest make_negotiate_request(const DirectNegotiationConfig& config);

// Reads the reply body as JSON text; failures carry their position.
json::Result<NegotiateResponse> deserialize_negotiate_response(std::string_view body);

// Compact text of the start command's answer.
std::string encode_direct_negotiation_result(DirectNegotiationResult result);

// The reply's video limits; nothing without a "video" part.
std::optional<TvConstraints> tv_constraints_from_response(const NegotiateResponse& response);

// The reply's television information; nothing without a "tvInfo" part.
std::optional<TvInfo> tv_info_from_response(const NegotiateResponse& response);

// Field writers for records built as a JSON object value: each puts `key` into `object`
// (an object, or null which becomes one), replacing an earlier value under that key.
void to_value_field_u32(json::Value& object, std::string_view key, std::uint32_t value);
void to_value_field_opt_u32(json::Value& object,
                            std::string_view key,
                            std::optional<std::uint32_t> value);
void to_value_field_u16(json::Value& object, std::string_view key, std::uint16_t value);
void to_value_field_i32(json::Value& object, std::string_view key, std::int32_t value);
void to_value_field_opt_u64(json::Value& object,
                            std::string_view key,
                            std::optional<std::uint64_t> value);
void to_value_field_string(json::Value& object, std::string_view key, std::string_view value);
void to_value_field_opt_string(json::Value& object,
                               std::string_view key,
                               const std::optional<std::string>& value);
void to_value_field_bool(json::Value& object, std::string_view key, bool value);
void to_value_field_opt_bool(json::Value& object, std::string_view key, std::optional<bool> value);
void to_value_field_string_list(json::Value& object,
                                std::string_view key,
                                const std::vector<std::string>& value);

// A part of the phone receiver's negotiation reply that serialises itself into an object
// value, possibly failing.
template <class T>
concept SerializesToValue = requires(const T& part) {
  { part.serialize() } -> std::convertible_to<json::Result<json::Value>>;
};

namespace detail {

template <SerializesToValue T>
json::Result<void> put_serialized(json::Value& object, std::string_view key, const T& part) {
  json::Result<json::Value> value = part.serialize();
  if (!value) {
    return std::unexpected(value.error());
  }
  object[std::string(key)] = std::move(*value);
  return {};
}

}  // namespace detail

// "proto", "tvInfo", "ports" and "video" of the phone receiver's negotiation reply; a failure
// of the part's serialiser is passed back unchanged.
template <SerializesToValue T>
json::Result<void> to_value_field_proto_info(json::Value& object, const T& proto) {
  return detail::put_serialized(object, "proto", proto);
}

template <SerializesToValue T>
json::Result<void> to_value_field_tv_info(json::Value& object, const T& tv_info) {
  return detail::put_serialized(object, "tvInfo", tv_info);
}

template <SerializesToValue T>
json::Result<void> to_value_field_ports_info(json::Value& object, const T& ports) {
  return detail::put_serialized(object, "ports", ports);
}

template <SerializesToValue T>
json::Result<void> to_value_field_video_info(json::Value& object, const T& video) {
  return detail::put_serialized(object, "video", video);
}

}  // namespace velmora::records

VELMORA_RECORDS_JSON(NegotiateVideoReq,
                     field("codec", &R::codec),
                     field("width", &R::width),
                     field("height", &R::height),
                     field("fps", &R::fps),
                     field("targetFps", &R::target_fps),
                     field("minFps", &R::min_fps),
                     field("maxFps", &R::max_fps),
                     field("bitrateKbps", &R::bitrate_kbps),
                     field("maxBitrateKbps", &R::max_bitrate_kbps),
                     field("bitrateMode", &R::bitrate_mode),
                     field("preferIntraRefresh", &R::prefer_intra_refresh),
                     field("senderControlled", &R::sender_controlled));

VELMORA_RECORDS_JSON(NegotiateAudioReq,
                     field("enable", &R::enable),
                     field("codec", &R::codec),
                     field("bitrateKbps", &R::bitrate_kbps));

VELMORA_RECORDS_JSON(NegotiateControlReq,
                     field("supportBackpressure", &R::support_backpressure),
                     field("supportAdaptiveTargetFps", &R::support_adaptive_target_fps),
                     field("supportTransportHealthFeedback", &R::support_transport_health_feedback),
                     field("playoutMode", &R::playout_mode));

VELMORA_RECORDS_JSON(NegotiateRequest,
                     field("protocolVersion", &R::protocol_version),
                     field("deviceName", &R::device_name),
                     field("transport", &R::transport),
                     field("video", &R::video),
                     field("audio", &R::audio),
                     field("control", &R::control));

VELMORA_RECORDS_JSON(NegotiatePortsResp,
                     field("video", &R::video),
                     field("audio", &R::audio),
                     field("control", &R::control));

VELMORA_RECORDS_JSON(NegotiateVideoResp,
                     field("targetFps", &R::target_fps),
                     field("maxTier", &R::max_tier),
                     field("maxBitrateKbps", &R::max_bitrate_kbps),
                     field("bitrateMode", &R::bitrate_mode),
                     field("disableAbr", &R::disable_abr));

VELMORA_RECORDS_JSON(NegotiateTvInfoResp,
                     field("sdkInt", &R::sdk_int),
                     field("versionRelease", &R::version_release),
                     field("ip", &R::ip),
                     field("mac", &R::mac),
                     field("network", &R::network));

VELMORA_RECORDS_JSON(NegotiateResponse,
                     field("protocolVersion", &R::protocol_version),
                     field("status", &R::status),
                     field("sessionId", &R::session_id),
                     field("ports", &R::ports),
                     field("tvInfo", &R::tv_info),
                     field("video", &R::video),
                     field("reason", &R::reason),
                     field("retryAfterMs", &R::retry_after_ms));

VELMORA_RECORDS_JSON(TvConstraints,
                     field("target_fps", &R::target_fps),
                     field("max_tier", &R::max_tier),
                     field("max_bitrate_kbps", &R::max_bitrate_kbps),
                     field("bitrate_mode", &R::bitrate_mode),
                     field("disable_abr", &R::disable_abr));

VELMORA_RECORDS_JSON(TvInfo,
                     field("sdk_int", &R::sdk_int),
                     field("version_release", &R::version_release),
                     field("ip", &R::ip),
                     field("mac", &R::mac),
                     field("network", &R::network));

VELMORA_RECORDS_JSON(DirectNegotiationResult,
                     field("success", &R::success),
                     field("video_port", &R::video_port),
                     field("audio_port", &R::audio_port),
                     field("control_port", &R::control_port),
                     field("session_id", &R::session_id),
                     field("error_message", &R::error_message),
                     field("tv_constraints", &R::tv_constraints),
                     field("tv_info", &R::tv_info));
