#include "rtsp/gst_sender/session.h"

#include "app/managed_states.h"
#include "records/records/mirroring.h"

namespace velmora::rtsp {

boost::asio::awaitable<std::expected<void, std::string>>
start_windows_gstreamer_rtsp(const RtspHost& /*host*/,
                             app::StreamingState& /*state*/,
                             std::string /*rtsp_url*/,
                             const records::MirrorConfig& /*config*/) {
  co_return std::unexpected(std::string("Windows GStreamer RTSP sender is not built yet"));
}

}  // namespace velmora::rtsp
