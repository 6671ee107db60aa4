// The API's listener is one Asio thread with a coroutine per connection: one request, one
// reply, then the connection closes, as the application's client reads until the close.
#include "bin/mediaserver/api.h"

#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "base/os_error.h"
#include "base/percent.h"
#include "logging/logging.h"

namespace velmora::mediaserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kApiPrefix = "/index/api/";
constexpr std::string_view kDefaultVhost = "__defaultVhost__";
constexpr std::string_view kMask = "******";
constexpr int kCodeSecret = -100;
constexpr int kCodeArgs = -300;
constexpr int kCodeNotFound = -500;
constexpr auto kRequestDeadline = std::chrono::seconds(5);

logging::LoggerPtr& logger() {
  static logging::LoggerPtr log = logging::get("MediaServer::api");
  return log;
}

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

namespace {

// A connection's failure ends that connection only.
void log_failure(const std::exception_ptr& failure) {
  if (!failure) {
    return;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    logger()->error("API connection failed: {}", error.what());
  }
}

class BeastApiServer final : public ApiServer {
public:
  BeastApiServer(std::string secret, const StreamRegistry& registry)
      : secret_(std::move(secret)), registry_(registry) {}

  ~BeastApiServer() override { stop(); }

  // Only 127.0.0.1: the API is for the application on this computer.
  std::expected<void, std::string> open(std::uint16_t port) {
    boost::system::error_code error;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor_.open(endpoint.protocol(), error);
    if (!error) {
      acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
      acceptor_.bind(endpoint, error);
    }
    if (!error) {
      acceptor_.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
      return std::unexpected("API listener on 127.0.0.1:" + std::to_string(port) + ": " +
                             base::os_error_text(error.value()));
    }
    return {};
  }

  void run() {
    asio::co_spawn(io_, listen(), log_failure);
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "mediaserver-api");
      io_.run();
    });
  }

  void stop() override {
    if (!thread_.joinable()) {
      return;
    }
    asio::post(io_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      io_.stop();
    });
    thread_.join();
  }

private:
  asio::awaitable<void> listen() {
    for (;;) {
      auto [error, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error) {
        co_return;
      }
      asio::co_spawn(io_, serve(std::move(socket)), log_failure);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    stream.expires_after(kRequestDeadline);
    auto [read_error, read_bytes] =
        co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
    (void)read_bytes;
    if (read_error) {
      co_return;
    }
    const std::string target(request.target());
    ApiReply reply = handle_api_request(request.method_string(), target, secret_, registry_);
    logger()->info("{} {} -> {}", std::string(request.method_string()), mask_secret(target),
                   reply.status);
    http::response<http::string_body> response{static_cast<http::status>(reply.status),
                                               request.version()};
    response.set(http::field::server, "MediaServer");
    response.set(http::field::content_type, "application/json; charset=utf-8");
    response.set(http::field::connection, "close");
    response.keep_alive(false);
    response.body() = std::move(reply.body);
    response.prepare_payload();
    auto [write_error, written] =
        co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    (void)written;
    (void)write_error;
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  std::string secret_;
  const StreamRegistry& registry_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<ApiServer>, std::string>
ApiServer::start(std::uint16_t port, std::string secret, const StreamRegistry& registry) {
  auto server = std::make_unique<BeastApiServer>(std::move(secret), registry);
  if (auto opened = server->open(port); !opened) {
    return std::unexpected(opened.error());
  }
  server->run();
  return std::unique_ptr<ApiServer>(std::move(server));
}

}  // namespace velmora::mediaserver
