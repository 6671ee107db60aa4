// The H.264 encoder the sender uses: the user's preference checked against the GStreamer
// registry, and the chosen element's pipeline text with settings for the session's mode.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "records/json/value.h"
#include "records/records/mirroring.h"

typedef struct _GstRegistry GstRegistry;  // NOLINT(readability-identifier-naming): GStreamer's

namespace velmora::native_webrtc {

// The element is always named "selected_encoder": bitrate control and keyframe requests find
// it by that name in the running pipeline.
struct EncoderChoice {
  std::string name;
  // Settings by key, as the session records them ("encoder_details").
  json::Value details;
  // The encoder and its output caps filter, ready to sit between two pipeline elements.
  std::string element;
};

// The canonical option ("auto" or an element name), compared byte for byte; anything else is
// refused with the user's message.
std::expected<std::string, std::string>
build_encoder_element(const records::NativeWebRTCConfig& config);

// True when `registry` holds a feature `name` and one element of it can be made (and is
// released at once). A feature that cannot be made logs a warning.
bool is_encoder_usable(GstRegistry* registry, std::string_view name);

// GStreamer must be initialised. `h264_profile` is the profile the caps after a hardware
// encoder require; the software encoder always uses constrained-baseline.
std::expected<EncoderChoice, std::string>
select_video_encoder(GstRegistry* registry,
                     const records::NativeWebRTCConfig& config,
                     std::string_view h264_profile);

// Settings of each encoder; pure.
EncoderChoice x264enc_details(const records::NativeWebRTCConfig& config);
EncoderChoice nvh264enc_details(const records::NativeWebRTCConfig& config,
                                std::string_view h264_profile);
EncoderChoice qsvh264enc_details(const records::NativeWebRTCConfig& config,
                                 std::string_view h264_profile);
EncoderChoice amfh264enc_details(const records::NativeWebRTCConfig& config,
                                 std::string_view h264_profile);
EncoderChoice mfh264enc_details(const records::NativeWebRTCConfig& config,
                                std::string_view h264_profile);
EncoderChoice mediafoundationh264enc_details(const records::NativeWebRTCConfig& config,
                                             std::string_view h264_profile);

// The system-audio branch into webrtc.sink_1; `bounded_sink_queue` caps its last queue at 16
// buffers.
std::string build_audio_branch(bool bounded_sink_queue);

}  // namespace velmora::native_webrtc
