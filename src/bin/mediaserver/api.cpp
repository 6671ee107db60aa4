// The API's answers as pure functions of the request and the registry, apart from any socket.
#include "bin/mediaserver/api.h"

#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/percent.h"

namespace velmora::mediaserver {

using Json = nlohmann::json;

namespace {

constexpr std::string_view kApiPrefix = "/index/api/";
constexpr std::string_view kDefaultVhost = "__defaultVhost__";
constexpr std::string_view kMask = "******";
constexpr int kCodeSecret = -100;
constexpr int kCodeArgs = -300;
constexpr int kCodeNotFound = -500;

using Query = std::map<std::string, std::string>;

// "a=1&b=%2F": each key once (the first wins), percent-decoded; "+" keeps its byte.
Query parse_query(std::string_view query) {
  Query out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) {
      continue;
    }
    const auto equals = pair.find('=');
    std::string key = base::percent_decode(pair.substr(0, equals));
    std::string value = equals == std::string_view::npos
                            ? std::string{}
                            : base::percent_decode(pair.substr(equals + 1));
    out.try_emplace(std::move(key), std::move(value));
  }
  return out;
}

// Compares without an early exit, so the answer time says nothing about the secret.
bool same_secret(std::string_view given, std::string_view secret) {
  unsigned char diff = given.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ secret[i % secret.size()]);
  }
  return diff == 0;
}

std::string envelope(int code, std::string_view msg, std::optional<Json> data = std::nullopt) {
  Json body = {{"code", code}, {"msg", msg}};
  if (data) {
    body["data"] = std::move(*data);
  }
  // Path names come from publishers' URLs as raw bytes; the answer stays valid JSON.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const std::string* value_of(const Query& query, const std::string& key) {
  auto found = query.find(key);
  return found == query.end() ? nullptr : &found->second;
}

// A filter matches when the key is absent or empty, else byte for byte.
bool passes(const Query& query, const std::string& key, std::string_view value) {
  const std::string* wanted = value_of(query, key);
  return wanted == nullptr || wanted->empty() || *wanted == value;
}

Json track_json(const TrackView& track) {
  Json out = {{"codec_id_name", track.codec}, {"codec_type", static_cast<int>(track.kind)}};
  if (track.kind == TrackKind::video && track.width > 0 && track.height > 0) {
    out["width"] = track.width;
    out["height"] = track.height;
  }
  return out;
}

Json media_json(const StreamView& stream) {
  Json tracks = Json::array();
  for (const TrackView& track : stream.tracks) {
    tracks.push_back(track_json(track));
  }
  const auto readers = static_cast<std::uint64_t>(stream.players.size());
  return {{"app", stream.app},
          {"stream", stream.stream},
          {"vhost", kDefaultVhost},
          {"schema", "rtsp"},
          {"readerCount", readers},
          {"totalReaderCount", readers},
          {"bytesSpeed", stream.bytes_speed},
          {"totalBytes", stream.total_bytes},
          {"aliveSecond", stream.alive_seconds},
          {"originType", 1},
          {"originTypeStr", "rtsp_push"},
          {"tracks", std::move(tracks)}};
}

Json player_json(const PlayerView& player) {
  Json out = {{"identifier", player.identifier},
              {"peer_ip", player.peer_ip},
              {"local_ip", player.local_ip},
              {"typeid", "RtspSession"}};
  out["peer_port"] = player.peer_port;
  out["local_port"] = player.local_port;
  return out;
}

std::vector<StreamView> matching(const Query& query, const StreamRegistry& registry) {
  std::vector<StreamView> out;
  if (!passes(query, "schema", "rtsp") || !passes(query, "vhost", kDefaultVhost)) {
    return out;
  }
  for (StreamView& stream : registry.streams()) {
    if (passes(query, "app", stream.app) && passes(query, "stream", stream.stream)) {
      out.push_back(std::move(stream));
    }
  }
  return out;
}

ApiReply media_list(const Query& query, const StreamRegistry& registry) {
  Json data = Json::array();
  for (const StreamView& stream : matching(query, registry)) {
    data.push_back(media_json(stream));
  }
  return {200, envelope(0, "success", std::move(data))};
}

ApiReply player_list(const Query& query, const StreamRegistry& registry) {
  const std::string* app = value_of(query, "app");
  const std::string* stream = value_of(query, "stream");
  if (app == nullptr || app->empty() || stream == nullptr || stream->empty()) {
    return {200, envelope(kCodeArgs, "app and stream are required")};
  }
  auto found = matching(query, registry);
  if (found.empty()) {
    return {200, envelope(kCodeNotFound, "stream not found")};
  }
  Json data = Json::array();
  for (const PlayerView& player : found.front().players) {
    data.push_back(player_json(player));
  }
  return {200, envelope(0, "success", std::move(data))};
}

}  // namespace

std::string mask_secret(std::string_view target) {
  std::string out(target);
  for (std::size_t at = out.find("secret="); at != std::string::npos;
       at = out.find("secret=", at + 1)) {
    const std::size_t start = at + 7;
    const std::size_t end = std::min(out.find('&', start), out.size());
    out.replace(start, end - start, kMask);
  }
  return out;
}

ApiReply handle_api_request(std::string_view method,
                            std::string_view target,
                            const std::string& secret,
                            const StreamRegistry& registry) {
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const Query query = parse_query(question == std::string_view::npos ? std::string_view{}
                                                                     : target.substr(question + 1));
  if (method != "GET" && method != "POST") {
    return {405, envelope(-1, "method not allowed")};
  }
  if (!path.starts_with(kApiPrefix)) {
    return {404, envelope(-1, "not found")};
  }
  const std::string* given = value_of(query, "secret");
  if (given == nullptr || !same_secret(*given, secret)) {
    return {200, envelope(kCodeSecret, "secret incorrect")};
  }
  const std::string_view name = path.substr(kApiPrefix.size());
  if (name == "getMediaList") {
    return media_list(query, registry);
  }
  if (name == "getMediaPlayerList") {
    return player_list(query, registry);
  }
  return {404, envelope(-1, "unknown api: " + std::string(name))};
}

ApiReply refusal_reply(unsigned status) {
  switch (status) {
  case 413:
    return {status, envelope(-1, "request body too large")};
  case 431:
    return {status, envelope(-1, "request header fields too large")};
  default:
    return {status, envelope(-1, "bad request")};
  }
}

}  // namespace velmora::mediaserver
