// Raw HTTP/1.1 over a blocking loopback socket: the reply ends when the server closes.
#include "rtsp/media_server_api.h"

namespace velmora::rtsp {

std::string media_server_api_endpoint(const MediaServerApi& api) {
  return "http://" + std::string(kMediaServerApiHost) + ":" + std::to_string(api.port) +
         "/index/api";
}

std::expected<json::Value, std::string> zlm_api_get(const MediaServerApi&, std::string_view) {
  return std::unexpected(std::string("media server api client is not built yet"));
}

std::expected<bool, std::string> query_zlm_media_list(const MediaServerApi&, std::string_view) {
  return std::unexpected(std::string("media server api client is not built yet"));
}

std::expected<std::uint64_t, std::string> query_rtsp_player_sessions(const MediaServerApi&,
                                                                     std::string_view) {
  return std::unexpected(std::string("media server api client is not built yet"));
}

MediaServerObservation collect_media_server_observation(const MediaServerApi& api,
                                                        std::optional<std::string_view>) {
  MediaServerObservation observation;
  observation.metrics_endpoint = media_server_api_endpoint(api);
  observation.note = "media server api client is not built yet";
  return observation;
}

}  // namespace velmora::rtsp
