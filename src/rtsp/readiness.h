// Watching one RTSP stream on the local media server: a one-line observation for logs, and the
// bounded waits until the stream is published or a player has connected.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "rtsp/media_server_api.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::rtsp {

// Time between two questions of each wait.
inline constexpr std::chrono::milliseconds kStreamPollInterval{150};
inline constexpr std::chrono::milliseconds kPlayerPollInterval{200};

// 6000 ms when absent, else clamped to 200..15000 ms.
std::chrono::milliseconds rtsp_stream_wait_budget(std::optional<std::uint64_t> timeout_ms);
// 3000 ms when absent, else clamped to 200..10000 ms.
std::chrono::milliseconds rtsp_player_wait_budget(std::optional<std::uint64_t> timeout_ms);

// "path=… published=… player_sessions=… metrics_available=… media_sources=… rtsp_sessions=…
// note=… metrics=…". Never fails; blocks for up to five API requests.
std::string observe_rtsp_stream(const MediaServerApi& api, std::string_view rtsp_url);

// What the waits run on: every API question goes to `blocking`; the task sleeps on its own
// executor's timer in between.
struct ReadinessDeps {
  boost::asio::thread_pool* blocking = nullptr;
  // Read once at the start of each wait or count.
  std::function<MediaServerApi()> api = [] {
    return MediaServerApi{};
  };
};

// True once the stream is listed, false when the budget ran out with it absent, or
// "timed out waiting for rtsp stream to publish: <url> (<last failure>)".
boost::asio::awaitable<std::expected<bool, std::string>> wait_for_rtsp_stream_ready(
    ReadinessDeps deps, std::string rtsp_url, std::optional<std::uint64_t> timeout_ms);

// True once the stream has a player, false when the budget ran out without one, or
// "timed out waiting for rtsp player to connect: <url> (<last failure>)".
boost::asio::awaitable<std::expected<bool, std::string>> wait_for_rtsp_player_ready(
    ReadinessDeps deps, std::string rtsp_url, std::optional<std::uint64_t> timeout_ms);

// query_rtsp_player_sessions on the blocking pool.
boost::asio::awaitable<std::expected<std::uint64_t, std::string>>
get_rtsp_player_session_count(ReadinessDeps deps, std::string rtsp_url);

}  // namespace velmora::rtsp
