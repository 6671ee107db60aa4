// Each command reads its arguments by the table and runs its wait on the shared runtime.
#include "rtsp/readiness_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace velmora::rtsp {

void register_rtsp_readiness_commands(commands::CommandRegistry& registry, ReadinessDeps deps) {
  registry.async("wait_for_rtsp_stream_ready",
                 [deps](std::string rtsp_url, std::optional<std::uint64_t> timeout_ms) {
                   return wait_for_rtsp_stream_ready(deps, std::move(rtsp_url), timeout_ms);
                 });
  registry.async("wait_for_rtsp_player_ready",
                 [deps](std::string rtsp_url, std::optional<std::uint64_t> timeout_ms) {
                   return wait_for_rtsp_player_ready(deps, std::move(rtsp_url), timeout_ms);
                 });
  registry.async("get_rtsp_player_session_count", [deps](std::string rtsp_url) {
    return get_rtsp_player_session_count(deps, std::move(rtsp_url));
  });
}

}  // namespace velmora::rtsp
