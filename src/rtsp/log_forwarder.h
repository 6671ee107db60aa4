// Forwards a child program's output to the log and the web user interface, one line per event,
// without the media server's and ffmpeg's known noise and with any "secret=" value masked; the
// ffmpeg stream and progress lines also go to the developer debug report hook.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/json/value.h"
#include "rtsp/child_program.h"
#include "rtsp/host.h"

namespace velmora::rtsp {

inline constexpr std::string_view kMediaServerLabel = "RTSP ZLMediaKit";
inline constexpr std::string_view kFfmpegLabel = "RTSP FFmpeg";

struct DebugReport {
  std::string run_id;
  std::string hypothesis_id;
  std::string location;
  std::string message;
  json::Value data;
};

struct ForwardedLine {
  std::string text;  // logged and emitted
  std::optional<DebugReport> report;
};

// What one event of the child labelled `label` becomes; nothing when it is dropped.
std::optional<ForwardedLine> forward_child_event(std::string_view label, const ChildEvent& event);

// Replaces the value of every "secret=" in `text` (up to "&", white space or a quote) by "***".
std::string mask_secret_values(std::string_view text);

// Starts a runtime task that drains `output` until the program has ended and both streams are
// closed, logging and emitting each forwarded line as `event_name`. Returns at once.
void spawn_log_forwarder(const RtspHost& host,
                         ChildOutput output,
                         std::string event_name,
                         std::string label);

}  // namespace velmora::rtsp
