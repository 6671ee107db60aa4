// The client of the local media server's HTTP API: one GET per connection on the loopback
// address, judged by the status line and the {code, msg, data} envelope of every reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record.h"
#include "records/json/value.h"

namespace velmora::rtsp {

inline constexpr std::string_view kMediaServerApiHost = "127.0.0.1";
inline constexpr std::uint16_t kDefaultMediaServerApiPort = 39345;
// The installation's default; the setting and the server's config.ini carry the one in use.
inline constexpr std::string_view kDefaultMediaServerSecret =
    "4f0e8a2d-96c1-4b7e-8d53-e1a6c70b9f42";
inline constexpr std::string_view kDefaultVhost = "__defaultVhost__";
// Read and write time-outs of the API socket, each.
inline constexpr std::chrono::milliseconds kMediaServerApiIoTimeout{700};
// Stands for the secret wherever a request path is shown.
inline constexpr std::string_view kSecretMask = "***";

// Where the API answers and the secret it wants. The port comes from the server's ini.
struct MediaServerApi {
  std::uint16_t port = kDefaultMediaServerApiPort;
  std::string secret{kDefaultMediaServerSecret};
};

// "http://127.0.0.1:<port>/index/api".
std::string media_server_api_endpoint(const MediaServerApi& api);

// One stream the server listed.
struct PathReader {
  std::string name;
  std::string state;
  std::string reader_type;
  double count = 0;
  std::string schema;
  std::string vhost;
  std::string app;
  std::string stream;
  std::optional<double> total_reader_count;
  std::optional<double> bytes_speed;
  std::optional<double> total_bytes;
  std::optional<double> alive_second;
  std::optional<std::string> origin_type;
  std::vector<std::string> tracks;
};

// One player of the chosen stream.
struct RtspPlayerSession {
  std::string id;
  std::string path;
  std::string remote_addr;
  std::string state;
  double count = 1;
  std::optional<double> outbound_bytes;
  std::optional<double> outbound_rtp_packets;
  std::optional<double> outbound_rtp_packets_discarded;
  std::optional<std::string> local_addr;
  std::optional<std::string> session_type;
  std::optional<std::string> type_id;  // "typeid"
};

// What the API showed at one moment; failures end up in `note`.
struct MediaServerObservation {
  std::string collected_at;
  std::string metrics_endpoint;
  bool metrics_available = false;
  std::optional<std::string> active_path;
  std::vector<PathReader> path_readers;
  std::vector<RtspPlayerSession> rtsp_sessions;
  std::vector<std::string> matching_metric_lines;
  std::optional<std::string> note;
};

// All calls block the calling thread (run them on the blocking pool) and open their own
// connection per request. Error texts never carry the secret.

// `path` starts with "/index/api/" and carries its query, sent unchanged. The whole reply.
std::expected<json::Value, std::string> zlm_api_get(const MediaServerApi& api,
                                                    std::string_view path);

// True when the server lists the address's stream as published.
std::expected<bool, std::string> query_zlm_media_list(const MediaServerApi& api,
                                                      std::string_view rtsp_url);

// The number of players of the address's stream; 0 when it is not published.
std::expected<std::uint64_t, std::string> query_rtsp_player_sessions(const MediaServerApi& api,
                                                                     std::string_view rtsp_url);

// Never fails: a failing step ends the record with its text as `note`.
MediaServerObservation
collect_media_server_observation(const MediaServerApi& api,
                                 std::optional<std::string_view> active_path);

}  // namespace velmora::rtsp

VELMORA_JSON_RECORD(velmora::rtsp::PathReader,
                    field("name", &R::name),
                    field("state", &R::state),
                    field("reader_type", &R::reader_type),
                    field("count", &R::count),
                    field("schema", &R::schema),
                    field("vhost", &R::vhost),
                    field("app", &R::app),
                    field("stream", &R::stream),
                    field("total_reader_count", &R::total_reader_count),
                    field("bytes_speed", &R::bytes_speed),
                    field("total_bytes", &R::total_bytes),
                    field("alive_second", &R::alive_second),
                    field("origin_type", &R::origin_type),
                    field("tracks", &R::tracks));

VELMORA_JSON_RECORD(velmora::rtsp::RtspPlayerSession,
                    field("id", &R::id),
                    field("path", &R::path),
                    field("remote_addr", &R::remote_addr),
                    field("state", &R::state),
                    field("count", &R::count),
                    field("outbound_bytes", &R::outbound_bytes),
                    field("outbound_rtp_packets", &R::outbound_rtp_packets),
                    field("outbound_rtp_packets_discarded", &R::outbound_rtp_packets_discarded),
                    field("local_addr", &R::local_addr),
                    field("session_type", &R::session_type),
                    field("typeid", &R::type_id));

VELMORA_JSON_RECORD(velmora::rtsp::MediaServerObservation,
                    field("collected_at", &R::collected_at),
                    field("metrics_endpoint", &R::metrics_endpoint),
                    field("metrics_available", &R::metrics_available),
                    field("active_path", &R::active_path),
                    field("path_readers", &R::path_readers),
                    field("rtsp_sessions", &R::rtsp_sessions),
                    field("matching_metric_lines", &R::matching_metric_lines),
                    field("note", &R::note));
