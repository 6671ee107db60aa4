// Encoder choice over the registry and the settings family. Option texts are compared exactly:
// they come from the user interface and from the compatibility probe, never typed by hand.
#include "native_webrtc/encoder.h"

#include <cstdint>
#include <limits>
#include <utility>

#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "native_webrtc/log.h"

namespace velmora::native_webrtc {

namespace {

// The mode decides first; with no mode that matters the content hint does.
enum class SettingsColumn { game, movie_office, hint_text, hint_detail, other };

SettingsColumn settings_column(const records::NativeWebRTCConfig& config) {
  if (config.mode == "game") {
    return SettingsColumn::game;
  }
  if (config.mode == "movie" || config.mode == "office") {
    return SettingsColumn::movie_office;
  }
  if (config.content_hint == "text") {
    return SettingsColumn::hint_text;
  }
  if (config.content_hint == "detail") {
    return SettingsColumn::hint_detail;
  }
  return SettingsColumn::other;
}

std::uint32_t max_bitrate(std::uint32_t kbps) {
  constexpr std::uint32_t kHeadroom = 300;
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  return kbps > kMax - kHeadroom ? kMax : kbps + kHeadroom;
}

std::string caps_after(std::string_view profile) {
  return " ! video/x-h264,profile=" + std::string(profile);
}

bool low_latency(const records::NativeWebRTCConfig& config) {
  auto column = settings_column(config);
  return column != SettingsColumn::movie_office && column != SettingsColumn::hint_detail;
}

// mfh264enc and mediafoundationh264enc take the same settings under two element names.
EncoderChoice media_foundation_details(std::string name,
                                       const records::NativeWebRTCConfig& config,
                                       std::string_view h264_profile) {
  const std::string latency = low_latency(config) ? "true" : "false";
  const std::uint32_t max = max_bitrate(config.bitrate_kbps);
  std::string element =
      name + " name=selected_encoder bitrate=" + std::to_string(config.bitrate_kbps) +
      " max-bitrate=" + std::to_string(max) + " rc-mode=cbr low-latency=" + latency +
      " gop-size=60" + caps_after(h264_profile);
  json::Value details = {
      {"rc_mode", "cbr"}, {"low_latency", latency}, {"gop_size", 60}, {"max_bitrate", max}};
  return {std::move(name), std::move(details), std::move(element)};
}

using DetailsFn = EncoderChoice (*)(const records::NativeWebRTCConfig&, std::string_view);

struct KnownEncoder {
  std::string_view name;
  // Logged when the automatic choice takes it.
  const char* auto_line;
  // The user's message when it was named but cannot be used.
  const char* unusable;
  DetailsFn details;
};

// In the order of the automatic choice.
constexpr KnownEncoder kEncoders[] = {
    {"nvh264enc", "Using NVIDIA Hardware Encoder (nvh264enc)",
     "当前电脑不支持 NVIDIA 硬编 nvh264enc，请切换为自动或其他编码器", nvh264enc_details},
    {"qsvh264enc", "Using Intel Hardware Encoder (qsvh264enc)",
     "当前电脑不支持 Intel 硬编 qsvh264enc，请切换为自动、Media Foundation 或软件编码",
     qsvh264enc_details},
    {"amfh264enc", "Using AMD Hardware Encoder (amfh264enc)",
     "当前电脑不支持 AMD 硬编 amfh264enc，请切换为自动或其他编码器", amfh264enc_details},
    {"mfh264enc", "Using Media Foundation Hardware Encoder (mfh264enc)",
     "当前电脑不支持 Media Foundation 编码器 mfh264enc，请切换为自动或软件编码", mfh264enc_details},
    {"mediafoundationh264enc", "Using Media Foundation Hardware Encoder (mediafoundationh264enc)",
     "当前电脑不支持 mediafoundationh264enc，请切换为自动或其他编码器",
     mediafoundationh264enc_details},
    {"x264enc", "No hardware encoder found, falling back to software x264enc",
     "当前电脑不支持软件编码器 x264enc，请切换为自动",
     [](const records::NativeWebRTCConfig& config, std::string_view) {
       return x264enc_details(config);
     }},
};

const KnownEncoder* known_encoder(std::string_view name) {
  for (const auto& encoder : kEncoders) {
    if (encoder.name == name) {
      return &encoder;
    }
  }
  return nullptr;
}

}  // namespace

std::expected<std::string, std::string>
build_encoder_element(const records::NativeWebRTCConfig& config) {
  const std::string& option = config.preferred_encoder ? *config.preferred_encoder : "";
  if (option.empty() || option == "auto") {
    return "auto";
  }
  if (known_encoder(option) != nullptr) {
    return option;
  }
  return std::unexpected("不支持的编码器选项: " + option);
}

bool is_encoder_usable(GstRegistry* registry, std::string_view name) {
  const std::string owned_name(name);
  base::GstPtr<GstPluginFeature> feature(gst_registry_lookup_feature(registry, owned_name.c_str()));
  if (!feature) {
    return false;
  }
  // A feature of another kind under an encoder's name cannot be made either.
  GstElement* made = GST_IS_ELEMENT_FACTORY(feature.get())
                         ? gst_element_factory_create(GST_ELEMENT_FACTORY(feature.get()), nullptr)
                         : nullptr;
  if (made == nullptr) {
    native_log()->warn("Encoder '{}' exists in registry but failed to instantiate. It might be "
                       "unsupported on this hardware.",
                       owned_name);
    return false;
  }
  base::GstPtr<GstElement> element(GST_ELEMENT(gst_object_ref_sink(made)));
  return true;
}

std::expected<EncoderChoice, std::string>
select_video_encoder(GstRegistry* registry,
                     const records::NativeWebRTCConfig& config,
                     std::string_view h264_profile) {
  auto option = build_encoder_element(config);
  if (!option) {
    return std::unexpected(option.error());
  }
  if (*option == "auto") {
    for (const auto& encoder : kEncoders) {
      if (is_encoder_usable(registry, encoder.name)) {
        native_log()->info(encoder.auto_line);
        return encoder.details(config, h264_profile);
      }
    }
    return std::unexpected(
        std::string("当前电脑未检测到可用的视频编码器，请检查 GStreamer 插件是否完整"));
  }
  const KnownEncoder& encoder = *known_encoder(*option);
  if (!is_encoder_usable(registry, encoder.name)) {
    return std::unexpected(std::string(encoder.unusable));
  }
  native_log()->info("Using manually selected encoder {}", *option);
  return encoder.details(config, h264_profile);
}

EncoderChoice x264enc_details(const records::NativeWebRTCConfig& config) {
  auto column = settings_column(config);
  const std::string preset =
      column == SettingsColumn::game || column == SettingsColumn::other ? "ultrafast" : "superfast";
  std::string element = "x264enc name=selected_encoder tune=zerolatency speed-preset=" + preset +
                        " bitrate=" + std::to_string(config.bitrate_kbps) +
                        " key-int-max=60 ! video/x-h264,profile=constrained-baseline";
  json::Value details = {{"speed_preset", preset}, {"key_int_max", 60}, {"cbr", true}};
  return {"x264enc", std::move(details), std::move(element)};
}

EncoderChoice nvh264enc_details(const records::NativeWebRTCConfig& config,
                                std::string_view h264_profile) {
  std::string preset = "default";
  int gop_size = 90;
  switch (settings_column(config)) {
  case SettingsColumn::game:
    preset = "hp";
    gop_size = 120;
    break;
  case SettingsColumn::other:
    preset = "low-latency";
    gop_size = 120;
    break;
  default:
    break;
  }
  const std::uint32_t max = max_bitrate(config.bitrate_kbps);
  std::string element =
      "nvh264enc name=selected_encoder bframes=0 bitrate=" + std::to_string(config.bitrate_kbps) +
      " max-bitrate=" + std::to_string(max) + " zerolatency=true preset=" + preset +
      " rc-mode=cbr gop-size=" + std::to_string(gop_size) + caps_after(h264_profile);
  json::Value details = {{"preset", preset},
                         {"rc_mode", "cbr"},
                         {"zerolatency", "true"},
                         {"gop_size", gop_size},
                         {"max_bitrate", max}};
  return {"nvh264enc", std::move(details), std::move(element)};
}

EncoderChoice qsvh264enc_details(const records::NativeWebRTCConfig& config,
                                 std::string_view h264_profile) {
  const std::uint32_t max = max_bitrate(config.bitrate_kbps);
  std::string element =
      "qsvh264enc name=selected_encoder bitrate=" + std::to_string(config.bitrate_kbps) +
      " max-bitrate=" + std::to_string(max) + " rate-control=cbr gop-size=60" +
      caps_after(h264_profile);
  json::Value details = {{"rate_control", "cbr"}, {"gop_size", 60}, {"max_bitrate", max}};
  return {"qsvh264enc", std::move(details), std::move(element)};
}

EncoderChoice amfh264enc_details(const records::NativeWebRTCConfig& config,
                                 std::string_view h264_profile) {
  std::string usage;
  switch (settings_column(config)) {
  case SettingsColumn::game:
  case SettingsColumn::hint_text:
    usage = "lowlatency";
    break;
  case SettingsColumn::movie_office:
  case SettingsColumn::hint_detail:
    usage = "transcoding";
    break;
  case SettingsColumn::other:
    usage = "ultralowlatency";
    break;
  }
  const std::uint32_t max = max_bitrate(config.bitrate_kbps);
  std::string element =
      "amfh264enc name=selected_encoder bitrate=" + std::to_string(config.bitrate_kbps) +
      " max-bitrate=" + std::to_string(max) + " rate-control=cbr usage=" + usage + " gop-size=60" +
      caps_after(h264_profile);
  json::Value details = {
      {"rate_control", "cbr"}, {"usage", usage}, {"gop_size", 60}, {"max_bitrate", max}};
  return {"amfh264enc", std::move(details), std::move(element)};
}

EncoderChoice mfh264enc_details(const records::NativeWebRTCConfig& config,
                                std::string_view h264_profile) {
  return media_foundation_details("mfh264enc", config, h264_profile);
}

EncoderChoice mediafoundationh264enc_details(const records::NativeWebRTCConfig& config,
                                             std::string_view h264_profile) {
  return media_foundation_details("mediafoundationh264enc", config, h264_profile);
}

std::string build_audio_branch(bool bounded_sink_queue) {
  const char* sink_queue =
      bounded_sink_queue ? "queue max-size-buffers=16 max-size-bytes=0 max-size-time=0" : "queue";
  return std::string("wasapisrc loopback=true ! queue max-size-time=200000000 leaky=downstream ! "
                     "audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=2 ! "
                     "opusenc bitrate=128000 ! rtpopuspay pt=111 ! "
                     "application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! ") +
         sink_queue + " ! webrtc.sink_1";
}

}  // namespace velmora::native_webrtc
