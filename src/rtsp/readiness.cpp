// The waits poll on the task's own timer; every API question runs on the blocking pool, so a
// stalled media server holds a pool thread, never a runtime worker.
#include "rtsp/readiness.h"

#include <algorithm>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/await.h"
#include "rtsp/rtsp_address.h"

namespace velmora::rtsp {

namespace {

using Clock = std::chrono::steady_clock;

boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

std::string error_or_value(const std::expected<bool, std::string>& published) {
  if (!published) {
    return "error:" + published.error();
  }
  return *published ? "true" : "false";
}

std::string error_or_value(const std::expected<std::uint64_t, std::string>& count) {
  if (!count) {
    return "error:" + count.error();
  }
  return std::to_string(*count);
}

std::string first_metric_lines(const std::vector<std::string>& lines) {
  if (lines.empty()) {
    return "none";
  }
  std::string out;
  const std::size_t n = std::min<std::size_t>(lines.size(), 3);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) {
      out += " | ";
    }
    out += lines[i];
  }
  return out;
}

// Shared by both waits: `ready` turns one answer into "done", "absent" or a failure.
template <class T, class Ready>
boost::asio::awaitable<std::expected<bool, std::string>>
poll_until(ReadinessDeps deps,
           std::chrono::milliseconds budget,
           std::chrono::milliseconds interval,
           std::function<std::expected<T, std::string>(const MediaServerApi&)> query,
           Ready ready,
           std::string timed_out_prefix) {
  const auto deadline = Clock::now() + budget;
  // Where to ask may need a file read: it is the first blocking step.
  auto locating = base::run_blocking(*deps.blocking, deps.api);
  const MediaServerApi api = co_await std::move(locating);
  for (;;) {
    std::function<std::expected<T, std::string>()> ask = [&api, &query] {
      return query(api);
    };
    auto asking = base::run_blocking(*deps.blocking, std::move(ask));
    auto answer = co_await std::move(asking);
    if (answer && ready(*answer)) {
      co_return true;
    }
    if (Clock::now() >= deadline) {
      if (!answer) {
        co_return std::unexpected(timed_out_prefix + " (" + answer.error() + ")");
      }
      co_return false;
    }
    auto sleeping = sleep_for(interval);
    co_await std::move(sleeping);
  }
}

}  // namespace

std::chrono::milliseconds rtsp_stream_wait_budget(std::optional<std::uint64_t> timeout_ms) {
  return std::chrono::milliseconds(timeout_ms ? std::clamp<std::uint64_t>(*timeout_ms, 200, 15000)
                                              : 6000);
}

std::chrono::milliseconds rtsp_player_wait_budget(std::optional<std::uint64_t> timeout_ms) {
  return std::chrono::milliseconds(timeout_ms ? std::clamp<std::uint64_t>(*timeout_ms, 200, 10000)
                                              : 3000);
}

std::string observe_rtsp_stream(const MediaServerApi& api, std::string_view rtsp_url) {
  const std::string path = rtsp_stream_path(rtsp_url).value_or("unknown");
  const std::string published = error_or_value(query_zlm_media_list(api, rtsp_url));
  const std::string players = error_or_value(query_rtsp_player_sessions(api, rtsp_url));
  const MediaServerObservation observation = collect_media_server_observation(api, path);
  return "path=" + path + " published=" + published + " player_sessions=" + players +
         " metrics_available=" + (observation.metrics_available ? "true" : "false") +
         " media_sources=" + std::to_string(observation.path_readers.size()) +
         " rtsp_sessions=" + std::to_string(observation.rtsp_sessions.size()) +
         " note=" + observation.note.value_or("none") +
         " metrics=" + first_metric_lines(observation.matching_metric_lines);
}

boost::asio::awaitable<std::expected<bool, std::string>> wait_for_rtsp_stream_ready(
    ReadinessDeps deps, std::string rtsp_url, std::optional<std::uint64_t> timeout_ms) {
  std::function<std::expected<bool, std::string>(const MediaServerApi&)> query =
      [rtsp_url](const MediaServerApi& api) {
        return query_zlm_media_list(api, rtsp_url);
      };
  auto polling = poll_until<bool>(
      std::move(deps), rtsp_stream_wait_budget(timeout_ms), kStreamPollInterval, std::move(query),
      [](bool published) { return published; },
      "timed out waiting for rtsp stream to publish: " + rtsp_url);
  auto outcome = co_await std::move(polling);
  co_return outcome;
}

boost::asio::awaitable<std::expected<bool, std::string>> wait_for_rtsp_player_ready(
    ReadinessDeps deps, std::string rtsp_url, std::optional<std::uint64_t> timeout_ms) {
  std::function<std::expected<std::uint64_t, std::string>(const MediaServerApi&)> query =
      [rtsp_url](const MediaServerApi& api) {
        return query_rtsp_player_sessions(api, rtsp_url);
      };
  auto polling = poll_until<std::uint64_t>(
      std::move(deps), rtsp_player_wait_budget(timeout_ms), kPlayerPollInterval, std::move(query),
      [](std::uint64_t count) { return count > 0; },
      "timed out waiting for rtsp player to connect: " + rtsp_url);
  auto outcome = co_await std::move(polling);
  co_return outcome;
}

boost::asio::awaitable<std::expected<std::uint64_t, std::string>>
get_rtsp_player_session_count(ReadinessDeps deps, std::string rtsp_url) {
  std::function<std::expected<std::uint64_t, std::string>()> ask = [&deps, rtsp_url] {
    return query_rtsp_player_sessions(deps.api(), rtsp_url);
  };
  auto asking = base::run_blocking(*deps.blocking, std::move(ask));
  auto count = co_await std::move(asking);
  co_return count;
}

}  // namespace velmora::rtsp
