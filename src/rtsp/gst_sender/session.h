// The in-process GStreamer RTSP sender: starts the bundled media server, prepares GStreamer and
// tries capture plans and encoders until one pipeline is confirmed as published, then leaves it
// running in the streaming state. The stop that ends it lives in stop.h.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "rtsp/gst_sender/stop.h"
#include "rtsp/host.h"

namespace velmora::records {
struct MirrorConfig;
}  // namespace velmora::records

namespace velmora::rtsp {

inline constexpr std::string_view kGstSenderBackend = "windows_gstreamer_rtsp_experimental";

// Runs as a task on the runtime; blocking steps go to the blocking pool. What `host` points at and
// `config` outlive the task. Fails with a text the caller gets unchanged.
boost::asio::awaitable<std::expected<void, std::string>>
start_windows_gstreamer_rtsp(const RtspHost& host,
                             app::StreamingState& state,
                             std::string rtsp_url,
                             const records::MirrorConfig& config);

}  // namespace velmora::rtsp
