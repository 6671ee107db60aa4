#include "rtsp/gst_sender/encoders.h"

namespace velmora::rtsp {

std::string_view element_name(WindowsVideoEncoder encoder) {
  switch (encoder) {
  case WindowsVideoEncoder::nvd3d11h264enc:
    return "nvd3d11h264enc";
  case WindowsVideoEncoder::mfh264enc:
    return "mfh264enc";
  case WindowsVideoEncoder::x264enc:
    return "x264enc";
  }
  return "x264enc";
}

std::string_view label(WindowsVideoEncoder encoder) {
  switch (encoder) {
  case WindowsVideoEncoder::nvd3d11h264enc:
    return "nvd3d11h264enc(NVENC)";
  case WindowsVideoEncoder::mfh264enc:
    return "mfh264enc(MediaFoundation)";
  case WindowsVideoEncoder::x264enc:
    return "x264enc(software)";
  }
  return "x264enc(software)";
}

std::string_view element_name(WindowsAudioEncoder encoder) {
  switch (encoder) {
  case WindowsAudioEncoder::mfaacenc:
    return "mfaacenc";
  case WindowsAudioEncoder::avenc_aac:
    return "avenc_aac";
  case WindowsAudioEncoder::opusenc:
    return "opusenc";
  case WindowsAudioEncoder::none:
    return "";
  }
  return "";
}

std::string_view label(WindowsAudioEncoder encoder) {
  switch (encoder) {
  case WindowsAudioEncoder::mfaacenc:
    return "mfaacenc(AAC)";
  case WindowsAudioEncoder::avenc_aac:
    return "avenc_aac(AAC)";
  case WindowsAudioEncoder::opusenc:
    return "opusenc(Opus)";
  case WindowsAudioEncoder::none:
    return "";
  }
  return "";
}

std::string_view pixel_format(WindowsVideoEncoder encoder) {
  return encoder == WindowsVideoEncoder::x264enc ? "I420" : "NV12";
}

}  // namespace velmora::rtsp
