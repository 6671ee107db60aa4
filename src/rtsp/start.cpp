// The start sequence: plan, its six log lines, then the sender the plan names. A failed
// GStreamer start falls back to ffmpeg once; cleaning up after a failed start is the failing
// sender's own business.
#include "rtsp/start.h"

#include <optional>

#include "app/managed_states.h"
#include "base/await.h"
#include "logging/logging.h"
#include "rtsp/ffmpeg_sender/session.h"
#include "rtsp/gst_sender/session.h"
#include "rtsp/gst_sender/stop.h"
#include "rtsp/plan.h"
#include "rtsp/sender_events.h"
#include "rtsp/snapshot.h"

namespace velmora::rtsp {

namespace {

constexpr std::string_view kGstBackend = "windows_gstreamer_rtsp_experimental";
constexpr std::string_view kFfmpegBackend = "windows_ffmpeg_rtsp";
constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

void log_rtsp_info(std::string_view line) {
  auto log = logging::get(kRtspLogTarget);
  log->info("{}", line);
}

// Logged under the road's own target, kept and sent as "ffmpeg-log".
void announce(const RtspHost& host, const std::string& line) {
  log_rtsp_info(line);
  push_rtsp_log_line(*host.state, line);
  if (host.emit) {
    host.emit(std::string(kFfmpegLogEvent), json::Value(line));
  }
}

}  // namespace

boost::asio::awaitable<Outcome> start_ffmpeg_rtsp_sender(const RtspHost& host,
                                                         std::string rtsp_url,
                                                         const records::MirrorConfig& config) {
  co_return co_await start_windows_ffmpeg_rtsp_mirroring(host, *host.state, std::move(rtsp_url),
                                                         config);
}

boost::asio::awaitable<Outcome>
start_rtsp_sender(const RtspHost& host, std::string rtsp_url, records::MirrorConfig config) {
  const bool breaker = host.state->gstreamer_runtime_breaker.load();
  const RtspSenderPlan plan = plan_rtsp_sender(config);
  for (const auto& line : plan_log_lines(rtsp_url, config, plan)) {
    log_rtsp_info(line);
  }
  // This platform's plan names neither; the texts keep a wrong plan from starting a sender.
  if (plan.publisher_backend == PublisherBackend::native_webrtc) {
    co_return std::unexpected(std::string("RTSP 请求落到了错误的 WebRTC 发布链路"));
  }
  if (plan.publisher_backend == PublisherBackend::unsupported) {
    co_return std::unexpected(std::string("当前平台暂不支持该 RTSP 发布链路"));
  }
  if (plan.publisher_backend == PublisherBackend::native_rtsp && breaker) {
    announce(host,
             "[RTSP] 已触发 Windows GStreamer RTSP 运行时熔断，本次启动强制回退到 ffmpeg RTSP "
             "sender");
  } else if (plan.publisher_backend == PublisherBackend::native_rtsp) {
    Outcome started = co_await start_windows_gstreamer_rtsp(host, *host.state, rtsp_url, config);
    if (started) {
      co_return started;
    }
    announce(host,
             "[RTSP] Windows GStreamer RTSP sender 启动失败，自动回退到 ffmpeg RTSP sender: " +
                 started.error());
  }
  co_return co_await start_ffmpeg_rtsp_sender(host, std::move(rtsp_url), config);
}

boost::asio::awaitable<Outcome> stop_rtsp_sender(const RtspHost& host) {
  app::StreamingState& state = *host.state;
  log_rtsp_info("[RTSP] stop_mirroring called");
  // The in-process pipeline's watcher falls silent first, so that no failure of its teardown
  // is reported after the "stopped" below.
  co_await base::run_blocking<bool>(*host.blocking, [&state] {
    quiet_gstreamer_publisher(state);
    return true;
  });
  std::optional<std::string> recorded;
  {
    auto backend = state.last_sender_backend.lock();
    if (!backend) {
      co_return std::unexpected(std::string(kPoisoned));
    }
    recorded = **backend;
  }
  const bool gstreamer = recorded == kGstBackend;
  const std::string backend =
      recorded.value_or(std::string(gstreamer ? kGstBackend : kFfmpegBackend));
  const std::uint64_t session = state.session_counter.load();
  emit_rtsp_sender_state(
      host, records::RtspSenderState{
                .session_id = session,
                .state = "stopped",
                .backend = backend,
                .detail = gstreamer ? "Windows GStreamer RTSP sender 已停止并清理会话资源"
                                    : "Windows RTSP sender 已停止并清理会话资源",
                .last_error = std::nullopt,
                .recoverable = false});
  records::RtspRuntimeStats stats;
  {
    auto history = state.recent_runtime_stats.lock();
    if (!history) {
      co_return std::unexpected(std::string(kPoisoned));
    }
    if (!(*history)->empty()) {
      stats = (*history)->back();
    }
  }
  stats.phase = "stopped";
  stats.backend = backend;
  stats.last_error.reset();
  stats.session_id = session;
  emit_rtsp_runtime_stats(host, std::move(stats));

  Outcome stopped = co_await base::run_blocking<Outcome>(
      *host.blocking, [&state] { return stop_windows_streaming_processes(state); });
  if (!stopped) {
    co_return stopped;
  }
  auto backend_slot = state.last_sender_backend.lock();
  if (!backend_slot) {
    co_return std::unexpected(std::string(kPoisoned));
  }
  (*backend_slot)->reset();
  co_return Outcome{};
}

boost::asio::awaitable<Outcome> stop_rtsp_sender_and_export(const RtspHost& host) {
  Outcome stopped = co_await stop_rtsp_sender(host);
  if (!stopped) {
    co_return stopped;
  }
  co_await base::run_blocking<bool>(*host.blocking, [&host] {
    export_rtsp_debug_snapshot(host);
    return true;
  });
  log_rtsp_info("[RTSP] Killed Windows streaming processes");
  co_return Outcome{};
}

}  // namespace velmora::rtsp
