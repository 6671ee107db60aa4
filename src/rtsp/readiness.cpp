// The waits poll on the task's timer; every API question runs on the blocking pool.
#include "rtsp/readiness.h"

#include <algorithm>

namespace velmora::rtsp {

std::chrono::milliseconds rtsp_stream_wait_budget(std::optional<std::uint64_t> timeout_ms) {
  return std::chrono::milliseconds(timeout_ms ? std::clamp<std::uint64_t>(*timeout_ms, 200, 15000)
                                              : 6000);
}

std::chrono::milliseconds rtsp_player_wait_budget(std::optional<std::uint64_t> timeout_ms) {
  return std::chrono::milliseconds(timeout_ms ? std::clamp<std::uint64_t>(*timeout_ms, 200, 10000)
                                              : 3000);
}

std::string observe_rtsp_stream(const MediaServerApi&, std::string_view) {
  return "path=unknown published=false player_sessions=0 metrics_available=false "
         "media_sources=0 rtsp_sessions=0 note=none metrics=none";
}

boost::asio::awaitable<std::expected<bool, std::string>>
wait_for_rtsp_stream_ready(ReadinessDeps, std::string, std::optional<std::uint64_t>) {
  co_return std::unexpected(std::string("rtsp readiness wait is not built yet"));
}

boost::asio::awaitable<std::expected<bool, std::string>>
wait_for_rtsp_player_ready(ReadinessDeps, std::string, std::optional<std::uint64_t>) {
  co_return std::unexpected(std::string("rtsp readiness wait is not built yet"));
}

boost::asio::awaitable<std::expected<std::uint64_t, std::string>>
get_rtsp_player_session_count(ReadinessDeps, std::string) {
  co_return std::unexpected(std::string("rtsp readiness wait is not built yet"));
}

}  // namespace velmora::rtsp
