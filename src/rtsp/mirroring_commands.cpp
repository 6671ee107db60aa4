// start_mirroring takes the duplicate-start guard around the shared start sequence; a second
// start while one runs is answered at once and leaves the first alone.
#include "rtsp/mirroring_commands.h"

#include <string>

#include "app/managed_states.h"
#include "logging/logging.h"
#include "rtsp/sender_events.h"
#include "rtsp/smoke_test.h"
#include "rtsp/start.h"

namespace velmora::rtsp {

namespace {

// Gives the start-in-progress flag back however the start ends.
class StartClaim {
public:
  explicit StartClaim(std::atomic<bool>& flag) : flag_(flag) {}

  StartClaim(const StartClaim&) = delete;
  StartClaim& operator=(const StartClaim&) = delete;

  ~StartClaim() { flag_.exchange(false); }

private:
  std::atomic<bool>& flag_;
};

boost::asio::awaitable<Outcome>
start_mirroring(RtspHost host, std::string rtsp_url, records::MirrorConfig config) {
  bool expected = false;
  if (!host.state->start_in_progress.compare_exchange_strong(expected, true)) {
    const std::string line = "[RTSP Guard] 后端已忽略重复 start_mirroring 请求: " + rtsp_url;
    logging::get(kRtspLogTarget)->info("{}", line);
    push_rtsp_log_line(*host.state, line);
    if (host.emit) {
      host.emit(std::string(kFfmpegLogEvent), json::Value(line));
    }
    co_return Outcome{};
  }
  StartClaim claim(host.state->start_in_progress);
  co_return co_await start_rtsp_sender(host, std::move(rtsp_url), std::move(config));
}

boost::asio::awaitable<Outcome> stop_mirroring(RtspHost host) {
  co_return co_await stop_rtsp_sender_and_export(host);
}

boost::asio::awaitable<std::expected<records::RtspSmokeTestResult, std::string>>
smoke_test(RtspHost host, records::RtspSmokeTestRequest request) {
  co_return co_await run_rtsp_smoke_test(host, std::move(request));
}

}  // namespace

void register_mirroring_commands(commands::CommandRegistry& registry, RtspHost host) {
  registry.async("start_mirroring", [host](std::string rtsp_url, records::MirrorConfig config) {
    return start_mirroring(host, std::move(rtsp_url), std::move(config));
  });
  registry.async("stop_mirroring", [host] { return stop_mirroring(host); });
  registry.async("run_rtsp_smoke_test", [host](records::RtspSmokeTestRequest request) {
    return smoke_test(host, std::move(request));
  });
}

}  // namespace velmora::rtsp
