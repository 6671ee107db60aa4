// The records with which the web user interface asks to send this computer's screen: RTSP
// mirroring, the RTSP smoke test, the native WebRTC sender and direct streaming.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/json/command_args.h"
#include "records/json/record.h"
#include "records/records/json_record.h"

namespace velmora::records {

// Every field may be absent; the mirroring path decides what absent means.
struct MirrorConfig {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> framerate;
  // Kilobits per second followed by "k", as the web user interface sends it.
  std::optional<std::string> bitrate;
  std::optional<std::string> rtsp_profile;
  std::optional<std::string> fit_mode;
  std::optional<bool> audio_enabled;
  std::optional<std::string> audio_device;
  std::optional<std::string> source_id;
  std::optional<std::uint32_t> monitor_index;
  std::optional<std::uint64_t> monitor_handle;
  std::optional<std::int32_t> crop_x;
  std::optional<std::int32_t> crop_y;
  std::optional<std::uint32_t> crop_w;
  std::optional<std::uint32_t> crop_h;
};

struct RtspSmokeTestRequest {
  std::optional<std::string> rtsp_url;
  MirrorConfig config;
  std::optional<std::uint64_t> run_duration_ms;
};

struct NativeWebRTCConfig {
  std::string device_id;
  std::optional<std::string> source_id;
  std::optional<std::uint32_t> source_width;
  std::optional<std::uint32_t> source_height;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t framerate = 0;
  std::uint32_t bitrate_kbps = 0;
  bool audio_enabled = false;
  std::optional<std::uint32_t> monitor_index;
  std::optional<std::uint64_t> monitor_handle;
  std::optional<std::string> fit_mode;
  std::optional<std::string> mode;
  std::optional<std::string> preferred_encoder;
  std::optional<std::string> content_hint;
  std::optional<std::string> capture_backend;
  std::optional<std::string> capture_api;
  std::optional<std::string> compatibility_strategy;
};

struct DirectNegotiationConfig {
  std::string host;
  std::optional<std::uint16_t> device_port;
  std::string device_name;
  std::uint32_t video_width = 0;
  std::uint32_t video_height = 0;
  std::uint32_t video_fps = 0;
  std::uint32_t bitrate_kbps = 0;
  bool enable_audio = false;
  std::string audio_codec;
  std::optional<std::uint32_t> audio_sample_rate;
  std::optional<std::uint32_t> audio_channels;
  std::optional<std::string> mode;
  std::optional<std::string> fit_mode;
  std::optional<std::string> capture_mode;
  std::optional<std::string> encoder;
};

// Command arguments: failures come back as the full "invalid args" text.
json::Result<MirrorConfig> read_mirror_config_arg(std::string_view command,
                                                  const json::CommandPayload& payload);
json::Result<RtspSmokeTestRequest>
read_rtsp_smoke_test_request_arg(std::string_view command, const json::CommandPayload& payload);
json::Result<NativeWebRTCConfig> read_native_webrtc_config_arg(std::string_view command,
                                                               const json::CommandPayload& payload);
json::Result<DirectNegotiationConfig>
read_direct_negotiation_config_arg(std::string_view command, const json::CommandPayload& payload);

// From a JSON value in either shape.
json::Result<MirrorConfig> deserialize_mirror_config(const json::Value& value);
json::Result<RtspSmokeTestRequest> deserialize_rtsp_smoke_test_request(const json::Value& value);
json::Result<NativeWebRTCConfig> deserialize_native_webrtc_config(const json::Value& value);
json::Result<DirectNegotiationConfig>
deserialize_direct_negotiation_config(const json::Value& value);

// From a JSON object only.
json::Result<MirrorConfig> visit_mirror_config(const json::Value& object);
json::Result<RtspSmokeTestRequest> visit_rtsp_smoke_test_request(const json::Value& object);
json::Result<NativeWebRTCConfig> visit_native_webrtc_config(const json::Value& object);
json::Result<DirectNegotiationConfig> visit_direct_negotiation_config(const json::Value& object);

// The config as a JSON object value (keys sorted, absent fields null), for diagnostics reports.
json::Result<json::Value> serialize_native_webrtc_config(const NativeWebRTCConfig& config);

}  // namespace velmora::records

VELMORA_RECORDS_JSON(MirrorConfig,
                     field("width", &R::width),
                     field("height", &R::height),
                     field("framerate", &R::framerate),
                     field("bitrate", &R::bitrate),
                     field("rtsp_profile", &R::rtsp_profile),
                     field("fit_mode", &R::fit_mode),
                     field("audio_enabled", &R::audio_enabled),
                     field("audio_device", &R::audio_device),
                     field("source_id", &R::source_id),
                     field("monitor_index", &R::monitor_index),
                     field("monitor_handle", &R::monitor_handle),
                     field("crop_x", &R::crop_x),
                     field("crop_y", &R::crop_y),
                     field("crop_w", &R::crop_w),
                     field("crop_h", &R::crop_h));

VELMORA_RECORDS_JSON(RtspSmokeTestRequest,
                     field("rtsp_url", &R::rtsp_url),
                     field("config", &R::config),
                     field("run_duration_ms", &R::run_duration_ms));

VELMORA_RECORDS_JSON(NativeWebRTCConfig,
                     field("device_id", &R::device_id),
                     field("source_id", &R::source_id),
                     field("source_width", &R::source_width),
                     field("source_height", &R::source_height),
                     field("width", &R::width),
                     field("height", &R::height),
                     field("framerate", &R::framerate),
                     field("bitrate_kbps", &R::bitrate_kbps),
                     field("audio_enabled", &R::audio_enabled),
                     field("monitor_index", &R::monitor_index),
                     field("monitor_handle", &R::monitor_handle),
                     field("fit_mode", &R::fit_mode),
                     field("mode", &R::mode),
                     field("preferred_encoder", &R::preferred_encoder),
                     field("content_hint", &R::content_hint),
                     field("capture_backend", &R::capture_backend),
                     field("capture_api", &R::capture_api),
                     field("compatibility_strategy", &R::compatibility_strategy));

VELMORA_RECORDS_JSON(DirectNegotiationConfig,
                     field("host", &R::host),
                     field("device_port", &R::device_port),
                     field("device_name", &R::device_name),
                     field("video_width", &R::video_width),
                     field("video_height", &R::video_height),
                     field("video_fps", &R::video_fps),
                     field("bitrate_kbps", &R::bitrate_kbps),
                     field("enable_audio", &R::enable_audio),
                     field("audio_codec", &R::audio_codec),
                     field("audio_sample_rate", &R::audio_sample_rate),
                     field("audio_channels", &R::audio_channels),
                     field("mode", &R::mode),
                     field("fit_mode", &R::fit_mode),
                     field("capture_mode", &R::capture_mode),
                     field("encoder", &R::encoder));
