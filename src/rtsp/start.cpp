// The start sequence: plan, its six log lines, then the sender the plan names.
#include "rtsp/start.h"

#include "logging/logging.h"
#include "rtsp/plan.h"

namespace velmora::rtsp {

boost::asio::awaitable<Outcome> start_ffmpeg_rtsp_sender(app::App&,
                                                         app::StreamingState&,
                                                         std::string,
                                                         const records::MirrorConfig&) {
  co_return std::unexpected(std::string("ffmpeg sender not available"));
}

boost::asio::awaitable<Outcome> start_rtsp_sender(app::App& app,
                                                  app::StreamingState& state,
                                                  std::string rtsp_url,
                                                  records::MirrorConfig config) {
  co_return co_await start_ffmpeg_rtsp_sender(app, state, std::move(rtsp_url), config);
}

boost::asio::awaitable<Outcome> stop_rtsp_sender(app::App&) {
  co_return Outcome{};
}

}  // namespace velmora::rtsp
