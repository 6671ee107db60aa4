// The control channel's lines as text, apart from its sockets, so that what the television
// sends can be read without a connection.
#include "direct_stream/control_lines.h"

#include <chrono>

namespace velmora::direct_stream {

std::string compose_greeting(const DirectVideoConfig& params, bool audio_enabled) {
  const std::string fps = std::to_string(params.fps);
  const std::string kbps = std::to_string(params.bitrate_kbps);
  return "HELLO|role=phone|transport=tcp|video=" + std::to_string(params.width) + "x" +
         std::to_string(params.height) + "|fps=" + fps + "|targetFps=" + fps +
         "|bitrateKbps=" + kbps + "|maxBitrateKbps=" + kbps +
         "|audio=" + (audio_enabled ? "1" : "0") + "|audioCodec=aac|playMode=low_latency";
}

bool routes_by_udp(std::string_view line) {
  return line.starts_with("PING") || line.starts_with("PONG") ||
         line.starts_with("HEALTH_REPORT") || line.find("overloaded=") != std::string_view::npos;
}

bool is_probe(std::string_view line) {
  return line.size() >= 5 && line.starts_with("PING|");
}

std::optional<std::string> answer_probe(std::string_view line) {
  constexpr std::string_view kTimed = "PING|t=";
  if (!line.starts_with(kTimed)) {
    return std::nullopt;
  }
  const auto pt = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return "PONG|t=" + std::string(line.substr(kTimed.size())) + "|pt=" + std::to_string(pt);
}

std::optional<std::uint32_t>
control_frame_length(const std::array<std::uint8_t, kControlHeaderBytes>& header) {
  constexpr std::uint32_t kLimit = 65536;
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (length == 0 || length >= kLimit) {
    return std::nullopt;
  }
  return length;
}

}  // namespace velmora::direct_stream
