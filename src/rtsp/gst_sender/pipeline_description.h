// The launch text of one in-process RTSP attempt (a capture plan with one video encoder), and
// the address helpers around it: the loopback publish address, its port and its checks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "rtsp/encoders.h"
#include "rtsp/rtsp_address.h"

namespace velmora::records {
struct CapturePlan;
struct MirrorConfig;
}  // namespace velmora::records

namespace velmora::capture {
class Capture;
}  // namespace velmora::capture

namespace velmora::rtsp {

// The whole description: video branch, audio branch (left out without an audio encoder) and the
// rtspclientsink. `screens` answers the window and monitor lookups of the source size; it blocks on
// the display.
std::string build_windows_rtsp_pipeline(std::string_view rtsp_url,
                                        const records::MirrorConfig& config,
                                        WindowsVideoEncoder video_encoder,
                                        std::optional<WindowsAudioEncoder> audio_encoder,
                                        const records::CapturePlan& plan,
                                        capture::Capture& screens);

// The caps (and compositor, for "contain" and "cover") that place the source in the target.
std::string build_fit_filter(std::string_view fit_mode,
                             std::int32_t src_width,
                             std::int32_t src_height,
                             std::uint32_t target_width,
                             std::uint32_t target_height,
                             std::string_view pixel_format);

// (authority, path) of "rtsp://authority/path"; nothing without the scheme or the "/".
std::optional<std::pair<std::string, std::string>> split_rtsp_url(std::string_view rtsp_url);

// "rtsp://127.0.0.1:<port text>/<path>": the host is always the loopback address.
std::string build_local_publish_url(std::string_view rtsp_url);

// The RTSP port of the address, 8554 when it names none or no valid one.
inline std::uint16_t rtsp_url_port(std::string_view rtsp_url) {
  return parse_rtsp_port(rtsp_url);
}

// The local publish address of `rtsp_url` when its port text is 1 to 5 digits and its path holds
// only letters, digits and "-._~/"; otherwise "invalid rtsp url: " + the address.
std::expected<std::string, std::string> checked_local_publish_url(std::string_view rtsp_url);

// What to run before a bundled child program can be found.
std::string sidecar_not_ready_hint(std::string_view name);

}  // namespace velmora::rtsp
