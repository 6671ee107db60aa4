// The encoder kinds the GStreamer RTSP sender can run, with the element names its logs and
// failure entries write and the labels its start-up stages show.
#pragma once

#include <string_view>

namespace velmora::rtsp {

enum class WindowsVideoEncoder { nvd3d11h264enc, mfh264enc, x264enc };
enum class WindowsAudioEncoder { mfaacenc, avenc_aac, opusenc };

constexpr std::string_view element_name(WindowsVideoEncoder encoder) {
  switch (encoder) {
  case WindowsVideoEncoder::nvd3d11h264enc:
    return "nvd3d11h264enc";
  case WindowsVideoEncoder::mfh264enc:
    return "mfh264enc";
  case WindowsVideoEncoder::x264enc:
    break;
  }
  return "x264enc";
}

constexpr std::string_view element_name(WindowsAudioEncoder encoder) {
  switch (encoder) {
  case WindowsAudioEncoder::mfaacenc:
    return "mfaacenc";
  case WindowsAudioEncoder::avenc_aac:
    return "avenc_aac";
  case WindowsAudioEncoder::opusenc:
    break;
  }
  return "opusenc";
}

constexpr std::string_view stage_label(WindowsVideoEncoder encoder) {
  switch (encoder) {
  case WindowsVideoEncoder::nvd3d11h264enc:
    return "nvd3d11h264enc(NVENC)";
  case WindowsVideoEncoder::mfh264enc:
    return "mfh264enc(MediaFoundation)";
  case WindowsVideoEncoder::x264enc:
    break;
  }
  return "x264enc(software)";
}

constexpr std::string_view stage_label(WindowsAudioEncoder encoder) {
  switch (encoder) {
  case WindowsAudioEncoder::mfaacenc:
    return "mfaacenc(AAC)";
  case WindowsAudioEncoder::avenc_aac:
    return "avenc_aac(AAC)";
  case WindowsAudioEncoder::opusenc:
    break;
  }
  return "opusenc(Opus)";
}

}  // namespace velmora::rtsp
