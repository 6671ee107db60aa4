// The ffmpeg RTSP sender: the bundled media server, then ffmpeg capturing the desktop and
// publishing to it, fed system audio by the loopback bridge when audio is asked for. Both child
// programs and the bridge stay in the streaming state; the sender stop ends them.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "records/records/mirroring.h"
#include "rtsp/host.h"

namespace velmora::app {
struct StreamingState;
}  // namespace velmora::app

namespace velmora::rtsp {

inline constexpr std::string_view kFfmpegSenderBackend = "windows_ffmpeg_rtsp";

// A runtime task; blocking steps go to the blocking pool. `host`, `state` and `config` outlive
// it. Succeeds once the media server lists the published stream; fails with one line of text.
boost::asio::awaitable<std::expected<void, std::string>>
start_windows_ffmpeg_rtsp_mirroring(const RtspHost& host,
                                    app::StreamingState& state,
                                    std::string rtsp_url,
                                    const records::MirrorConfig& config);

}  // namespace velmora::rtsp
