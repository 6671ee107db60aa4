// The sender pipeline's launch text, joined from its named fragments by the start-up plan.
// Pure: the caller measures the source and asks for the snapshot path.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/json/value.h"
#include "records/records/mirroring.h"

namespace velmora::native_webrtc {

// A capture-api value the launch parser takes as one plain token (letters, digits, "-", "_").
bool is_plain_capture_api(std::string_view value);

struct DescriptionPlan {
  // After the strategy overrides, width and height made even.
  records::NativeWebRTCConfig effective;
  // "gdi" or "d3d11".
  std::string backend;
  bool low_latency_mode = true;
  bool sender_verbose_logs = false;
  // select_video_encoder's element text.
  std::string encoder_element;
  // The registry has both "identity" and "fakesink".
  bool snapshot_elements_available = false;
  std::optional<std::filesystem::path> snapshot_path;
  // The picture to fit, as measured for the source.
  std::int32_t source_width = 0;
  std::int32_t source_height = 0;
};

struct SenderDescription {
  std::string pipeline_str;
  std::string capture_src;
  std::string capture_rate_caps;
  std::string video_queue_segment;
  std::string video_fit_segment;
  std::string preencode_segment;
  std::string sender_preenc_probe;
  std::string sender_encoded_probe;
  std::string sender_rtp_probe;
  std::string rtp_queue_segment;
  std::optional<std::string> audio_chain;
  // "contain" when the request has none.
  std::string fit_mode;
  // compute_fit_layout's record.
  json::Value layout;
  // In the text only when the snapshot branch is.
  std::optional<std::filesystem::path> snapshot_path;
  // The text must not reach the parser: a capture_api value outside letters, digits, "-" and
  // "_"; the start fails with this as a parse failure.
  std::optional<std::string> parse_refusal;
};

inline constexpr const char* kGdiWindowRefusal =
    "当前窗口采集暂不支持 GDI 兼容抓屏，请切回整屏或默认抓屏路径";

// Fails only for a window source on "gdi", with kGdiWindowRefusal.
std::expected<SenderDescription, std::string> build_sender_description(const DescriptionPlan& plan);

}  // namespace velmora::native_webrtc
