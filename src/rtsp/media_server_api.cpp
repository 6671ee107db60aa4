// HTTP/1.1 over a blocking loopback socket with the socket's own read and write time-outs; Beast
// writes the request and reads the reply, so an oversized head or body, a malformed length or
// chunk ends the request with a clean text instead of a guess at the body.
#include "rtsp/media_server_api.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <system_error>
#include <utility>

#include <arpa/inet.h>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/os_error.h"
#include "base/utf8.h"
#include "diagnostics/time_format.h"
#include "records/records/log_formatters.h"
#include "rtsp/rtsp_address.h"

namespace velmora::rtsp {

namespace {

namespace http = boost::beast::http;

// Far above any list the server gives (a stream is some hundred bytes).
constexpr std::size_t kReplyHeadLimit = 64 * 1024;
constexpr std::size_t kReplyBodyLimit = 8 * 1024 * 1024;

class Socket {
public:
  explicit Socket(int fd) : fd_(fd) {}

  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  ~Socket() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  int fd() const { return fd_; }

private:
  int fd_;
};

std::string host_port(const MediaServerApi& api) {
  return std::string(kMediaServerApiHost) + ":" + std::to_string(api.port);
}

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Query values go in percent-encoded so a name can never add or change a parameter.
std::string encode_query_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (is_unreserved(c)) {
      out.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

// The value of every "secret=" parameter, and the secret wherever else it stands.
std::string mask_secret(std::string text, std::string_view secret) {
  static constexpr std::string_view kKey = "secret=";
  for (std::size_t at = text.find(kKey); at != std::string::npos; at = text.find(kKey, at)) {
    const std::size_t value_start = at + kKey.size();
    std::size_t value_end = text.find_first_of("& ", value_start);
    if (value_end == std::string::npos) {
      value_end = text.size();
    }
    text.replace(value_start, value_end - value_start, kSecretMask);
    at = value_start + kSecretMask.size();
  }
  // A short secret would mask ordinary words; the parameter form above covers it.
  if (secret.size() >= 8) {
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kSecretMask.size())) {
      text.replace(at, secret.size(), kSecretMask);
    }
  }
  return text;
}

std::expected<void, std::string> set_timeout(int fd, int option) {
  timeval tv{};
  tv.tv_sec = 0;
  tv.tv_usec = static_cast<suseconds_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(kMediaServerApiIoTimeout).count());
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) {
    return std::unexpected(base::os_error_text(errno));
  }
  return {};
}

// The request as Beast writes it: the request line, Host and "Connection: close".
std::string request_text(const MediaServerApi& api, std::string_view path) {
  http::request<http::empty_body> request{http::verb::get, path, 11};
  request.set(http::field::host, host_port(api));
  request.set(http::field::connection, "close");
  std::ostringstream out;
  out << request;
  return std::move(out).str();
}

// A status line with no space before its empty reason ("HTTP/1.0 200"), as some servers write
// it, is read as the one with the space.
std::string with_reason_space(std::string head) {
  const auto end = head.find("\r\n");
  const std::string_view line(head.data(), end);
  if (line.size() == 12 && line.starts_with("HTTP/") && line[8] == ' ') {
    head.insert(end, " ");
  }
  return head;
}

// The reply as it is read: the raw head until its blank line (its first line judged first),
// then Beast's parser, which the head and every later byte go through.
class ReplyReader {
public:
  ReplyReader() {
    parser_.header_limit(kReplyHeadLimit);
    parser_.body_limit(kReplyBodyLimit);
    parser_.eager(true);
  }

  // Takes the next bytes; a failure text, or nothing. done() tells when the reply is whole.
  std::optional<std::string> add(std::string_view bytes) {
    if (!head_found_) {
      const std::size_t searched = head_.size() < 3 ? 0 : head_.size() - 3;
      head_.append(bytes);
      const auto blank = head_.find("\r\n\r\n", searched);
      if (blank == std::string::npos) {
        if (head_.size() > kReplyHeadLimit) {
          return "invalid http response: " +
                 http::make_error_code(http::error::header_limit).message();
        }
        return std::nullopt;
      }
      head_found_ = true;
      std::string_view first_line = std::string_view(head_).substr(0, head_.find('\n'));
      if (first_line.ends_with('\r')) {
        first_line.remove_suffix(1);
      }
      if (!base::is_valid_utf8(std::string_view(head_).substr(0, blank))) {
        return std::string("read response failed: stream did not contain valid UTF-8");
      }
      if (first_line.find("200") == std::string_view::npos) {
        return "unexpected http status: " + std::string(first_line);
      }
      pending_ = with_reason_space(std::move(head_));
      head_.clear();
    } else {
      pending_.append(bytes);
    }
    return parse_pending();
  }

  // The peer closed: the reply ends here.
  std::optional<std::string> end() {
    if (!head_found_) {
      return std::string("invalid http response");
    }
    if (parser_.is_done()) {
      return std::nullopt;
    }
    boost::system::error_code error;
    parser_.put_eof(error);
    if (error) {
      return "invalid http response: " + error.message();
    }
    return std::nullopt;
  }

  bool done() const { return parser_.is_done(); }

  std::string take_body() { return std::move(parser_.get().body()); }

private:
  std::optional<std::string> parse_pending() {
    std::string_view rest = pending_;
    while (!rest.empty() && !parser_.is_done()) {
      boost::system::error_code error;
      const std::size_t used = parser_.put(boost::asio::buffer(rest.data(), rest.size()), error);
      rest.remove_prefix(used);
      if (error == http::error::need_more) {
        break;
      }
      if (error) {
        return "invalid http response: " + error.message();
      }
      if (used == 0) {
        break;
      }
    }
    pending_.erase(0, pending_.size() - rest.size());
    return std::nullopt;
  }

  http::response_parser<http::string_body> parser_;
  std::string head_;
  std::string pending_;
  bool head_found_ = false;
};

// The whole exchange; the reply's body, or the failure text (secret not yet masked).
std::expected<std::string, std::string> exchange(const MediaServerApi& api, std::string_view path) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) {
    return std::unexpected("connect " + host_port(api) + " failed: " + base::os_error_text(errno));
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(api.port);
  ::inet_pton(AF_INET, std::string(kMediaServerApiHost).c_str(), &addr.sin_addr);
  int rc = 0;
  do {
    rc = ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return std::unexpected("connect " + host_port(api) + " failed: " + base::os_error_text(errno));
  }
  if (auto set = set_timeout(socket.fd(), SO_RCVTIMEO); !set) {
    return std::unexpected("set read timeout failed: " + set.error());
  }
  if (auto set = set_timeout(socket.fd(), SO_SNDTIMEO); !set) {
    return std::unexpected("set write timeout failed: " + set.error());
  }

  const std::string request = request_text(api, path);
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n =
        ::send(socket.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected("write request failed: " + base::os_error_text(errno));
    }
    sent += static_cast<std::size_t>(n);
  }

  ReplyReader reader;
  char buffer[8192];
  while (!reader.done()) {
    const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (n == 0) {
      if (auto failure = reader.end()) {
        return std::unexpected(std::move(*failure));
      }
      break;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected("read response failed: " + base::os_error_text(errno));
    }
    if (auto failure = reader.add(std::string_view(buffer, static_cast<std::size_t>(n)))) {
      return std::unexpected(std::move(*failure));
    }
  }
  std::string body = reader.take_body();
  if (!base::is_valid_utf8(body)) {
    return std::unexpected(std::string("read response failed: stream did not contain valid UTF-8"));
  }
  return body;
}

std::expected<json::Value, std::string>
judge_reply(const MediaServerApi& api, std::string_view path, std::string_view body_text) {
  auto body = json::parse(body_text);
  if (!body) {
    return std::unexpected("invalid json response from " + host_port(api) + std::string(path) +
                           ": " + body.error());
  }
  std::int64_t code = -1;
  if (body->is_object()) {
    if (auto it = body->find("code"); it != body->end()) {
      if (it->is_number_integer() && !it->is_number_unsigned()) {
        code = it->get<std::int64_t>();
      } else if (it->is_number_unsigned() &&
                 it->get<std::uint64_t>() <=
                     static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        code = static_cast<std::int64_t>(it->get<std::uint64_t>());
      }
    }
  }
  if (code == 0) {
    return std::move(*body);
  }
  std::string msg = "unknown zlm api error";
  if (body->is_object()) {
    if (auto it = body->find("msg"); it != body->end() && it->is_string()) {
      msg = it->get<std::string>();
    }
  }
  return std::unexpected("zlm api " + std::string(path) + " failed with code " +
                         std::to_string(code) + ": " + msg);
}

const json::Value* member(const json::Value& item, std::string_view key) {
  if (!item.is_object()) {
    return nullptr;
  }
  auto it = item.find(key);
  return it == item.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json::Value& item, std::string_view key) {
  const json::Value* v = member(item, key);
  if (v == nullptr || !v->is_string()) {
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<double> number_member(const json::Value& item, std::string_view key) {
  const json::Value* v = member(item, key);
  if (v == nullptr || !v->is_number()) {
    return std::nullopt;
  }
  if (v->is_number_unsigned()) {
    return static_cast<double>(v->get<std::uint64_t>());
  }
  if (v->is_number_integer()) {
    return static_cast<double>(v->get<std::int64_t>());
  }
  return v->get<double>();
}

// A port only when it is a non-negative integer.
std::optional<std::string> port_member(const json::Value& item, std::string_view key) {
  const json::Value* v = member(item, key);
  if (v == nullptr) {
    return std::nullopt;
  }
  if (v->is_number_unsigned()) {
    return std::to_string(v->get<std::uint64_t>());
  }
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    return std::to_string(v->get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::string>
address(const json::Value& item, std::string_view ip_key, std::string_view port_key) {
  const std::string ip = text_member(item, ip_key).value_or("");
  if (ip.empty()) {
    return std::nullopt;
  }
  if (auto port = port_member(item, port_key)) {
    return ip + ":" + *port;
  }
  return ip;
}

// Plain decimal without an exponent; integral values without a fraction.
std::string plain_number(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) {
    return "0";
  }
  return std::string(buffer, end);
}

const json::Value* data_array(const json::Value& reply) {
  const json::Value* data = member(reply, "data");
  return data != nullptr && data->is_array() ? data : nullptr;
}

std::string media_list_path(const MediaServerApi& api, const AppStream* target) {
  std::string path =
      "/index/api/getMediaList?secret=" + encode_query_value(api.secret) + "&schema=rtsp";
  if (target != nullptr) {
    path +=
        "&app=" + encode_query_value(target->app) + "&stream=" + encode_query_value(target->stream);
  }
  return path;
}

std::string player_list_path(const MediaServerApi& api,
                             std::string_view vhost,
                             std::string_view app,
                             std::string_view stream) {
  return "/index/api/getMediaPlayerList?secret=" + encode_query_value(api.secret) +
         "&schema=rtsp&vhost=" + encode_query_value(vhost) + "&app=" + encode_query_value(app) +
         "&stream=" + encode_query_value(stream);
}

PathReader read_path_reader(const json::Value& item,
                            const std::optional<std::string>& active_path,
                            std::vector<std::string>& lines) {
  PathReader reader;
  reader.app = text_member(item, "app").value_or("");
  reader.stream = text_member(item, "stream").value_or("");
  reader.bytes_speed = number_member(item, "bytesSpeed");
  reader.count = number_member(item, "readerCount").value_or(0);
  reader.total_reader_count = number_member(item, "totalReaderCount");
  reader.alive_second = number_member(item, "aliveSecond");
  if (const json::Value* tracks = member(item, "tracks"); tracks != nullptr && tracks->is_array()) {
    reader.tracks = records::format_track_codecs(tracks->get<std::vector<json::Value>>());
  }
  reader.origin_type = text_member(item, "originTypeStr").value_or("");
  if (!reader.app.empty() && !reader.stream.empty()) {
    reader.name = reader.app + "/" + reader.stream;
  } else if (active_path) {
    reader.name = *active_path;
  }
  lines.push_back(
      "zlm:media path=" + reader.name + " readerCount=" + plain_number(reader.count) +
      " totalReaderCount=" + plain_number(reader.total_reader_count.value_or(reader.count)) +
      " bytesSpeed=" + plain_number(reader.bytes_speed.value_or(0)) +
      " originType=" + *reader.origin_type);
  reader.state = "online";
  reader.reader_type = "zlm_media_source";
  reader.schema = text_member(item, "schema").value_or("");
  reader.vhost = text_member(item, "vhost").value_or("");
  if (reader.vhost.empty()) {
    reader.vhost = kDefaultVhost;
  }
  reader.total_bytes = number_member(item, "totalBytes");
  return reader;
}

RtspPlayerSession
read_player(const json::Value& item, const PathReader& chosen, std::vector<std::string>& lines) {
  RtspPlayerSession player;
  player.id = text_member(item, "identifier").value_or("");
  player.path = chosen.name;
  player.remote_addr = address(item, "peer_ip", "peer_port").value_or("");
  player.state = "connected";
  player.count = 1;
  player.local_addr = address(item, "local_ip", "local_port");
  player.session_type = "zlm_player";
  player.type_id = text_member(item, "typeid").value_or("");
  lines.push_back("zlm:player path=" + chosen.name + " remote=" + player.remote_addr +
                  " local=" + player.local_addr.value_or("") + " typeid=" + *player.type_id);
  return player;
}

}  // namespace

std::string media_server_api_endpoint(const MediaServerApi& api) {
  return "http://" + host_port(api) + "/index/api";
}

std::expected<json::Value, std::string> zlm_api_get(const MediaServerApi& api,
                                                    std::string_view path) {
  auto reply = exchange(api, path);
  auto outcome = reply ? judge_reply(api, path, *reply)
                       : std::expected<json::Value, std::string>(std::unexpect, reply.error());
  if (!outcome) {
    return std::unexpected(mask_secret(std::move(outcome.error()), api.secret));
  }
  return outcome;
}

std::expected<bool, std::string> query_zlm_media_list(const MediaServerApi& api,
                                                      std::string_view rtsp_url) {
  auto target = rtsp_app_stream(rtsp_url);
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  auto reply = zlm_api_get(api, media_list_path(api, &*target));
  if (!reply) {
    return std::unexpected(std::move(reply.error()));
  }
  const json::Value* data = data_array(*reply);
  return data != nullptr && !data->empty();
}

std::expected<std::uint64_t, std::string> query_rtsp_player_sessions(const MediaServerApi& api,
                                                                     std::string_view rtsp_url) {
  auto target = rtsp_app_stream(rtsp_url);
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  const std::string stream_path = target->app + "/" + target->stream;
  auto media = zlm_api_get(api, media_list_path(api, &*target));
  if (!media) {
    return std::unexpected(std::move(media.error()));
  }
  const json::Value* streams = data_array(*media);
  if (streams == nullptr) {
    return std::unexpected("zlm getMediaList returned invalid data for " + stream_path);
  }
  if (streams->empty()) {
    return 0;
  }
  std::string vhost = text_member(streams->front(), "vhost").value_or("");
  if (vhost.empty()) {
    vhost = kDefaultVhost;
  }
  auto players = zlm_api_get(api, player_list_path(api, vhost, target->app, target->stream));
  if (!players) {
    return std::unexpected(std::move(players.error()));
  }
  const json::Value* list = data_array(*players);
  if (list == nullptr) {
    return std::unexpected("zlm getMediaPlayerList returned invalid data for " + stream_path);
  }
  return list->size();
}

MediaServerObservation
collect_media_server_observation(const MediaServerApi& api,
                                 std::optional<std::string_view> active_path) {
  MediaServerObservation observation;
  if (active_path) {
    observation.active_path = std::string(trim_path_slashes(*active_path));
  }
  observation.metrics_endpoint = media_server_api_endpoint(api);
  observation.collected_at = diagnostics::format_rfc3339(std::chrono::system_clock::now(), 0);

  const std::optional<AppStream> target =
      observation.active_path ? split_stream_path(*observation.active_path) : std::nullopt;
  auto media = zlm_api_get(api, media_list_path(api, target ? &*target : nullptr));
  if (!media) {
    observation.note = std::move(media.error());
    return observation;
  }
  observation.metrics_available = true;
  const json::Value* items = data_array(*media);
  const std::size_t item_count = items != nullptr ? items->size() : 0;
  observation.matching_metric_lines.push_back("zlm:getMediaList matched_streams=" +
                                              std::to_string(item_count));
  if (items != nullptr) {
    for (const json::Value& item : *items) {
      observation.path_readers.push_back(
          read_path_reader(item, observation.active_path, observation.matching_metric_lines));
    }
  }

  const PathReader* chosen = nullptr;
  if (observation.active_path) {
    for (const PathReader& reader : observation.path_readers) {
      if (reader.name == *observation.active_path) {
        chosen = &reader;
        break;
      }
    }
    if (chosen == nullptr) {
      observation.note =
          "ZLMediaKit API is reachable, but no RTSP stream matched the active path " +
          *observation.active_path;
      return observation;
    }
  } else if (!observation.path_readers.empty()) {
    chosen = &observation.path_readers.front();
  } else {
    return observation;
  }

  auto players =
      zlm_api_get(api, player_list_path(api, chosen->vhost, chosen->app, chosen->stream));
  if (!players) {
    observation.note = "ZLMediaKit stream " + chosen->name +
                       " is online, but player session query failed: " + players.error();
    return observation;
  }
  const json::Value* list = data_array(*players);
  const std::size_t player_count = list != nullptr ? list->size() : 0;
  observation.matching_metric_lines.push_back("zlm:getMediaPlayerList path=" + chosen->name +
                                              " players=" + std::to_string(player_count));
  if (list != nullptr) {
    for (const json::Value& item : *list) {
      observation.rtsp_sessions.push_back(
          read_player(item, *chosen, observation.matching_metric_lines));
    }
  }
  if (observation.rtsp_sessions.empty()) {
    observation.note = "ZLMediaKit API is reachable and stream " + chosen->name +
                       " is online, but no active player sessions were reported";
  }
  return observation;
}

}  // namespace velmora::rtsp
