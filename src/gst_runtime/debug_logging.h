// GStreamer's own debug output for the WebRTC sender path, and the plug-in scan status line
// that the initialisation watchdog logs.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "records/json/value.h"

namespace velmora::gst {

using LogDirFn = std::function<std::expected<std::filesystem::path, std::string>()>;

inline constexpr const char* kSenderDebugDefault =
    "2,webrtc*:6,webrtcbin:6,rtp*:5,d3d11*:6,wasapi*:6,amf*:6,qsv*:6,mf*:5";
inline constexpr const char* kSenderDebugVerbose =
    "3,webrtc*:6,webrtcbin:6,rtp*:6,d3d11*:6,wasapi*:6,amf*:6,qsv*:6,mf*:6,identity:6,queue:6,"
    "h264parse:6,rtph264pay:6";

// Sends GStreamer's debug output to "gstreamer_native_debug.log" in the log folder and names
// "gstreamer_dot" for graph dumps. Before initialisation through the environment while it is
// open to writes; after it, or once the environment is closed, through GStreamer's debug API
// (right after the initialisation), so the settings take effect and the report is true.
json::Value configure_gst_debug_logging(const LogDirFn& log_dir, bool sender_verbose_logs);

// Makes the debug log file 0600 (or narrows it) before GStreamer opens GST_DEBUG_FILE itself with
// the umask's mode: truncation by GStreamer keeps the mode.
void prepare_debug_log_file(const std::filesystem::path& file);

// Applies settings held back by a closed environment; the initialisation calls it right after
// GStreamer has started. Any thread.
void apply_pending_debug_logging();

// Environment summary, running plug-in scanners and the registry file GStreamer would use.
std::string log_plugin_scan_status();

}  // namespace velmora::gst
