// The RTSP smoke test: the whole sender chain against the local media server for a bounded
// time, answered with everything the streaming state recorded during the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "records/records/mirroring.h"
#include "records/records/rtsp_events.h"
#include "rtsp/host.h"

namespace velmora::app {
struct StreamingState;
}  // namespace velmora::app

namespace velmora::rtsp {

// 1800 ms when absent, else clamped to 800..120000 ms.
std::chrono::milliseconds smoke_run_duration(std::optional<std::uint64_t> requested);

// The given address, else "rtsp://127.0.0.1:8554/live/smoke-test-" and the local time
// "%Y%m%d%H%M%S" of `now`.
std::string smoke_test_url(const std::optional<std::string>& requested,
                           std::chrono::system_clock::time_point now);

// Copies the four histories (one lock at a time), compacts all but the logs and picks the
// session: the largest non-zero one of the states, else of the statistics, else none.
std::expected<records::RtspSmokeTestResult, std::string>
collect_rtsp_smoke_test_result(app::StreamingState& state, std::string rtsp_url);

// History cleared, sender started, a timed wait, stop, snapshot, result. A runtime task; `host`
// outlives it. No duplicate-start guard: it runs beside a mirroring session if asked.
boost::asio::awaitable<std::expected<records::RtspSmokeTestResult, std::string>>
run_rtsp_smoke_test(const RtspHost& host, records::RtspSmokeTestRequest request);

}  // namespace velmora::rtsp
