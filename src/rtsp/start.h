// The one RTSP sender start and the one stop that the mirroring commands and the smoke test
// share: plan, six plan lines, the GStreamer sender with its single fallback to ffmpeg; and
// the stop that reports "stopped" and ends every sender process.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app.h"
#include "records/records/mirroring.h"

namespace velmora::rtsp {

using Outcome = std::expected<void, std::string>;

// A runtime task; blocking steps of the senders run on the blocking pool. Fails with the text
// of the sender that ran last (after a GStreamer failure, the ffmpeg sender's).
boost::asio::awaitable<Outcome> start_rtsp_sender(app::App& app,
                                                  app::StreamingState& state,
                                                  std::string rtsp_url,
                                                  records::MirrorConfig config);

// The ffmpeg sender with its system-audio bridge belongs to a later change; until it lands it
// fails with "ffmpeg sender not available".
boost::asio::awaitable<Outcome> start_ffmpeg_rtsp_sender(app::App& app,
                                                         app::StreamingState& state,
                                                         std::string rtsp_url,
                                                         const records::MirrorConfig& config);

// Emits the "stopped" sender state and runtime statistics, stops every sender process and, on
// success, forgets the last sender backend. A runtime task.
boost::asio::awaitable<Outcome> stop_rtsp_sender(app::App& app);

}  // namespace velmora::rtsp
