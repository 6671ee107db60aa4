// The one RTSP sender start and the one stop that the mirroring commands and the smoke test
// share: plan, six plan lines, the GStreamer sender with its single fallback to ffmpeg; and
// the stop that reports "stopped" and ends every sender process.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "records/records/mirroring.h"
#include "rtsp/host.h"

namespace velmora::rtsp {

using Outcome = std::expected<void, std::string>;

inline constexpr std::string_view kRtspLogTarget = "velmoracast_desktop::rtsp";

// A runtime task; `host` outlives it. Fails with the text of the sender that ran last (after a
// GStreamer failure, the ffmpeg sender's).
boost::asio::awaitable<Outcome>
start_rtsp_sender(const RtspHost& host, std::string rtsp_url, records::MirrorConfig config);

// The ffmpeg sender with its system-audio bridge, on the host's streaming state.
boost::asio::awaitable<Outcome> start_ffmpeg_rtsp_sender(const RtspHost& host,
                                                         std::string rtsp_url,
                                                         const records::MirrorConfig& config);

// Emits the "stopped" sender state and runtime statistics, ends every sender process (on the
// blocking pool) and, on success, forgets the last sender backend. A runtime task.
boost::asio::awaitable<Outcome> stop_rtsp_sender(const RtspHost& host);

// The stop, then the debug snapshot and the closing line: what the mirroring stop and the
// smoke test do after their sender ran. A runtime task; the export runs on the blocking pool.
boost::asio::awaitable<Outcome> stop_rtsp_sender_and_export(const RtspHost& host);

}  // namespace velmora::rtsp
