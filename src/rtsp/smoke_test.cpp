// The smoke test shares the mirroring start and stop; only its clearing of the history, its
// timed wait and its answer are its own.
#include "rtsp/smoke_test.h"

#include <algorithm>
#include <ctime>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/managed_states.h"
#include "rtsp/sender_events.h"
#include "rtsp/snapshot.h"
#include "rtsp/start.h"

namespace velmora::rtsp {

namespace {

template <class T>
std::optional<std::uint64_t> largest_session(const std::vector<T>& records) {
  std::uint64_t best = 0;
  for (const auto& r : records) {
    best = std::max(best, r.session_id);
  }
  return best != 0 ? std::optional<std::uint64_t>(best) : std::nullopt;
}

}  // namespace

std::chrono::milliseconds smoke_run_duration(std::optional<std::uint64_t> requested) {
  if (!requested) {
    return std::chrono::milliseconds(1800);
  }
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(*requested, 800, 120000));
}

std::string smoke_test_url(const std::optional<std::string>& requested,
                           std::chrono::system_clock::time_point now) {
  if (requested) {
    return *requested;
  }
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  return std::string("rtsp://127.0.0.1:8554/live/smoke-test-") + stamp;
}

std::expected<records::RtspSmokeTestResult, std::string>
collect_rtsp_smoke_test_result(app::StreamingState& state, std::string rtsp_url) {
  auto copied = copy_rtsp_histories(state);
  if (!copied) {
    return std::unexpected(copied.error());
  }
  records::RtspSmokeTestResult result;
  result.rtsp_url = std::move(rtsp_url);
  result.logs = std::move(copied->logs);
  result.states = compact_sender_states(std::move(copied->sender_states));
  result.stats = compact_runtime_stats(std::move(copied->runtime_stats));
  result.startup_stages = compact_startup_stages(std::move(copied->startup_stages));
  result.session_id = largest_session(result.states);
  if (!result.session_id) {
    result.session_id = largest_session(result.stats);
  }
  return result;
}

boost::asio::awaitable<std::expected<records::RtspSmokeTestResult, std::string>>
run_rtsp_smoke_test(const RtspHost& host, records::RtspSmokeTestRequest request) {
  std::string url = smoke_test_url(request.rtsp_url, std::chrono::system_clock::now());
  const auto duration = smoke_run_duration(request.run_duration_ms);
  if (auto cleared = clear_rtsp_history(*host.state); !cleared) {
    co_return std::unexpected(cleared.error());
  }
  if (auto started = co_await start_rtsp_sender(host, url, std::move(request.config)); !started) {
    co_return std::unexpected(started.error());
  }
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
  if (auto stopped = co_await stop_rtsp_sender_and_export(host); !stopped) {
    co_return std::unexpected(stopped.error());
  }
  co_return collect_rtsp_smoke_test_result(*host.state, std::move(url));
}

}  // namespace velmora::rtsp
