// The H.264 and audio encoder kinds the in-process RTSP sender can put into its pipeline, with
// the element names and labels its logs and start-up stages show.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::rtsp {

enum class WindowsVideoEncoder : std::uint8_t { nvd3d11h264enc = 0, mfh264enc = 1, x264enc = 2 };

enum class WindowsAudioEncoder : std::uint8_t {
  mfaacenc = 0,
  avenc_aac = 1,
  opusenc = 2,
  none = 3
};

// "nvd3d11h264enc", "mfh264enc", "x264enc".
std::string_view element_name(WindowsVideoEncoder encoder);

// "nvd3d11h264enc(NVENC)", "mfh264enc(MediaFoundation)", "x264enc(software)".
std::string_view label(WindowsVideoEncoder encoder);

// "mfaacenc", "avenc_aac", "opusenc"; empty for none.
std::string_view element_name(WindowsAudioEncoder encoder);

// "mfaacenc(AAC)", "avenc_aac(AAC)", "opusenc(Opus)"; empty for none.
std::string_view label(WindowsAudioEncoder encoder);

// "NV12" for the hardware encoders, "I420" for x264enc.
std::string_view pixel_format(WindowsVideoEncoder encoder);

}  // namespace velmora::rtsp
