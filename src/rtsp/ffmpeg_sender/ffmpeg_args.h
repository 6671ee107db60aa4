// The ffmpeg sender's command line: Desktop Duplication capture, an optional raw-PCM audio input
// that ffmpeg listens for on loopback, x264 low-latency encoding, AAC audio, RTSP output to the
// local media server; and the loopback port that audio input uses.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records/mirroring.h"

namespace velmora::rtsp {

// The arguments after the program name; audio only when `audio_port` is given and the config
// asks for audio. Never fails.
std::vector<std::string> build_ffmpeg_rtsp_args(std::string_view rtsp_url,
                                                const records::MirrorConfig& config,
                                                std::optional<std::uint16_t> audio_port);

// Where ffmpeg publishes: the address's port and path on 127.0.0.1, or
// "rtsp://127.0.0.1:8554/live/test" for an address without "rtsp://" or a path.
std::string ffmpeg_output_address(std::string_view rtsp_url);

// A port on 127.0.0.1 that was free a moment ago: the listener is closed again before it
// returns, so ffmpeg can listen there.
std::expected<std::uint16_t, std::string> reserve_loopback_port();

}  // namespace velmora::rtsp
