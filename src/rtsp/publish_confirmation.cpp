// Polls the media server, logs warm-up lines and reads the pipeline's bus between polls.
#include "rtsp/publish_confirmation.h"

namespace velmora::rtsp {

boost::asio::awaitable<std::expected<void, std::string>>
confirm_rtsp_publish(PublishConfirmationDeps, std::string, GstElement*, std::string) {
  co_return std::unexpected(std::string("rtsp publish confirmation is not built yet"));
}

}  // namespace velmora::rtsp
