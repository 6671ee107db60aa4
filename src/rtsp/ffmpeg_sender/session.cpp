// One straight run of start-up steps; the only waits are the media server's listener, the
// bridge's readiness and the publish check at the end. Whatever a failing step leaves registered
// stays for the next start or the stop to end, except where the step ends everything itself.
#include "rtsp/ffmpeg_sender/session.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "app/managed_states.h"
#include "base/await.h"
#include "platform/capture/capture.h"
#include "platform/capture/ffmpeg_grab.h"
#include "records/json/lists.h"
#include "records/json/value.h"
#include "rtsp/debug_hook.h"
#include "rtsp/ffmpeg_sender/audio_bridge.h"
#include "rtsp/ffmpeg_sender/ffmpeg_args.h"
#include "rtsp/gst_sender/pipeline_description.h"
#include "rtsp/gst_sender/stop.h"
#include "rtsp/log_forwarder.h"
#include "rtsp/media_server.h"
#include "rtsp/plan.h"
#include "rtsp/readiness.h"
#include "rtsp/sender_events.h"

namespace velmora::rtsp {

namespace {

using Outcome = std::expected<void, std::string>;

constexpr std::string_view kPlanLog = "[Windows RTSP Plan] ";
constexpr std::string_view kLocation = "windows_ffmpeg_rtsp:start_windows_ffmpeg_rtsp_mirroring";
constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";
constexpr std::string_view kPreparing = "正在准备 Windows ffmpeg RTSP sender";
constexpr std::string_view kStreaming = "Windows ffmpeg RTSP sender 已进入 streaming 状态";

template <typename T>
json::Value optional_value(const std::optional<T>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

json::Value startup_snapshot(const std::string& rtsp_url,
                             const records::MirrorConfig& config,
                             std::optional<std::uint16_t> audio_port,
                             const std::vector<std::string>& args) {
  return json::Value{
      {"audio_bridge_tcp_port", optional_value(audio_port)},
      {"audio_requested", config.audio_enabled.value_or(false)},
      {"bitrate", optional_value(config.bitrate)},
      {"crop_h", optional_value(config.crop_h)},
      {"crop_w", optional_value(config.crop_w)},
      {"crop_x", optional_value(config.crop_x)},
      {"crop_y", optional_value(config.crop_y)},
      {"ffmpeg_args", json::string_vec_to_value(args)},
      {"output_height", config.height.value_or(1080)},
      {"output_width", config.width.value_or(1920)},
      {"requested_fps", config.framerate.value_or(30)},
      {"rtsp_profile", optional_value(config.rtsp_profile)},
      {"rtsp_url", rtsp_url},
  };
}

// The argument list as this machine's ffmpeg takes it: the desktop grab of the same monitor.
std::expected<std::vector<std::string>, std::string>
grab_for_this_desktop(std::vector<std::string> args) {
  auto monitors = capture::make_capture()->list_monitors();
  if (!monitors) {
    return std::unexpected(monitors.error());
  }
  const char* display = std::getenv("DISPLAY");
  return capture::ddagrab_to_x11grab(std::move(args), *monitors, display ? display : "");
}

class FfmpegStart {
public:
  FfmpegStart(const RtspHost& host,
              app::StreamingState& state,
              std::string rtsp_url,
              const records::MirrorConfig& config)
      : host_(host), state_(state), rtsp_url_(std::move(rtsp_url)), config_(config) {}

  boost::asio::awaitable<Outcome> run() {
    // 1.-2.
    session_ = next_rtsp_session_id(state_);
    const WindowsRtspPlan plan = build_windows_rtsp_plan(config_);
    width_ = config_.width.value_or(1920) == 0 ? 1 : config_.width.value_or(1920);
    height_ = config_.height.value_or(1080) == 0 ? 1 : config_.height.value_or(1080);
    audio_requested_ = plan.audio_bridge_requested;
    // 3.
    if (audio_requested_) {
      auto port = reserve_loopback_port();
      if (!port) {
        co_return std::unexpected(port.error());
      }
      audio_port_ = *port;
      log(std::string(kPlanLog) +
          "已为原生系统声音桥预留本地 TCP 端口: tcp://127.0.0.1:" + std::to_string(*port));
    }
    // 4.-7.
    sender_state("preparing", std::string(kPreparing), true);
    emit_rtsp_startup_stage(
        host_, records::RtspStartupStage{
                   .session_id = session_,
                   .stage = "sender",
                   .status = "running",
                   .backend = std::string(kFfmpegSenderBackend),
                   .summary = std::string(kPreparing),
                   .detail = "当前走 ddagrab + libx264 + RTSP 路线，先验证 Desktop Duplication "
                             "是否改善卡顿",
                   .last_error = std::nullopt});
    runtime_stats("starting");
    for (const auto& note : plan.notes) {
      log(std::string(kPlanLog) + note);
    }
    // 8.
    if (auto stopped = co_await stop_everything(); !stopped) {
      co_return stopped;
    }
    // 9.
    auto launch = co_await blocking<std::expected<MediaServerLaunchPlan, std::string>>(
        [this] { return plan_media_server_launch(host_); });
    if (!launch) {
      co_return std::unexpected(launch.error());
    }
    const std::uint16_t port = parse_rtsp_port(rtsp_url_);
    // 10.-11.
    if (auto program = media_server_program(host_.paths); !program) {
      co_return std::unexpected("Failed to load bundled MediaServer sidecar: " + program.error() +
                                ". " + sidecar_not_ready_hint(kMediaServerProgram));
    }
    auto media_server = co_await blocking<std::optional<std::expected<StartedChild, std::string>>>(
        [this, &launch] { return std::optional(start_media_server(host_, *launch)); });
    if (!*media_server) {
      co_return std::unexpected("Failed to start bundled MediaServer: " + media_server->error());
    }
    // 12.-14.
    if (auto stored = store_media_server_child(state_, (*media_server)->program); !stored) {
      co_return stored;
    }
    if (host_.emit) {
      host_.emit(std::string(kFfmpegLogEvent),
                 json::Value("Bundled MediaServer started with config " + launch->config_path));
    }
    spawn_log_forwarder(host_, std::move((*media_server)->output), std::string(kFfmpegLogEvent),
                        std::string(kMediaServerLabel));
    // 15.
    if (auto listening = co_await wait_for_media_server_listener(host_, port); !listening) {
      if (auto stopped = co_await stop_everything(); !stopped) {
        co_return stopped;
      }
      co_return std::unexpected(listening.error());
    }
    // 16.-18.
    sender_state("handshaking", "正在启动 Windows ffmpeg sender 并连接本地 RTSP server", true);
    std::vector<std::string> args = build_ffmpeg_rtsp_args(rtsp_url_, config_, audio_port_);
    const json::Value snapshot = startup_snapshot(rtsp_url_, config_, audio_port_, args);
    co_await blocking<bool>([&snapshot] {
      send_debug_report("pre-fix", "A", kLocation, "[DEBUG] Windows RTSP ffmpeg startup snapshot",
                        snapshot);
      return true;
    });
    // 19.-20. This desktop's grab replaces Desktop Duplication only in what is spawned.
    auto ffmpeg = co_await blocking<std::optional<std::expected<StartedChild, std::string>>>(
        [this, &args, &launch]() -> std::optional<std::expected<StartedChild, std::string>> {
          auto grab = grab_for_this_desktop(args);
          if (!grab) {
            return std::unexpected(grab.error());
          }
          grab->insert(grab->begin(), ffmpeg_program(host_.paths));
          return ChildProgram::start(std::move(*grab), launch->working_dir);
        });
    if (!*ffmpeg) {
      co_return std::unexpected("Failed to start bundled ffmpeg for Windows RTSP: " +
                                ffmpeg->error());
    }
    ChildProgramPtr ffmpeg_program_handle = (*ffmpeg)->program;
    // 21.-22.
    spawn_log_forwarder(host_, std::move((*ffmpeg)->output), std::string(kFfmpegLogEvent),
                        std::string(kFfmpegLabel));
    if (auto stored = store_ffmpeg_child(state_, ffmpeg_program_handle); !stored) {
      co_return stored;
    }
    // 23.
    if (audio_port_) {
      if (auto bridged = co_await start_bridge(); !bridged) {
        co_return bridged;
      }
    }
    // Confirmed before "streaming": the media server must list what ffmpeg publishes.
    if (auto published = co_await confirm_published(ffmpeg_program_handle); !published) {
      co_return published;
    }
    // 24.
    {
      auto backend = state_.last_sender_backend.lock();
      if (!backend) {
        co_return std::unexpected(std::string(kPoisoned));
      }
      **backend = std::string(kFfmpegSenderBackend);
    }
    // 25.-27.
    sender_state("streaming", std::string(kStreaming), false);
    emit_rtsp_startup_stage(
        host_,
        records::RtspStartupStage{.session_id = session_,
                                  .stage = "sender",
                                  .status = "passed",
                                  .backend = std::string(kFfmpegSenderBackend),
                                  .summary = std::string(kStreaming),
                                  .detail = "已启动本地 MediaServer，并由 ffmpeg 开始推送桌面视频",
                                  .last_error = std::nullopt});
    runtime_stats("streaming");
    co_return Outcome{};
  }

private:
  template <typename R>
  boost::asio::awaitable<R> blocking(std::function<R()> fn) {
    co_return co_await base::run_blocking<R>(*host_.blocking, std::move(fn));
  }

  boost::asio::awaitable<Outcome> stop_everything() {
    co_return co_await blocking<Outcome>(
        [this] { return stop_windows_streaming_processes(state_); });
  }

  void log(const std::string& line) { emit_ffmpeg_log(host_, line); }

  void sender_state(std::string state, std::string detail, bool recoverable) {
    emit_rtsp_sender_state(host_,
                           records::RtspSenderState{.session_id = session_,
                                                    .state = std::move(state),
                                                    .backend = std::string(kFfmpegSenderBackend),
                                                    .detail = std::move(detail),
                                                    .last_error = std::nullopt,
                                                    .recoverable = recoverable});
  }

  void runtime_stats(std::string phase) {
    records::RtspRuntimeStats stats;
    stats.session_id = session_;
    stats.phase = std::move(phase);
    stats.backend = std::string(kFfmpegSenderBackend);
    stats.audio_enabled = audio_requested_;
    stats.width = width_;
    stats.height = height_;
    emit_rtsp_runtime_stats(host_, std::move(stats));
  }

  boost::asio::awaitable<Outcome> start_bridge() {
    const std::string address = "tcp://127.0.0.1:" + std::to_string(*audio_port_);
    log(std::string(kPlanLog) +
        "正在启动 Windows 原生系统声音回采桥并连接 ffmpeg tcp 音频输入: " + address);
    using Started = std::expected<std::shared_ptr<RunningLoopbackAudioBridge>, std::string>;
    Started bridge = co_await blocking<Started>([this] {
      return start_windows_loopback_audio_bridge(LoopbackAudioBridgeConfig{
          .tcp_port = *audio_port_, .sample_rate = 48000, .channels = 2, .chunk_frames = 480});
    });
    if (!bridge) {
      (void)co_await stop_everything();
      co_return std::unexpected("Failed to start Windows native system audio bridge: " +
                                bridge.error());
    }
    if (auto stored = store_audio_bridge(state_, std::move(*bridge)); !stored) {
      co_return stored;
    }
    log(std::string(kPlanLog) +
        "Windows 原生系统声音回采桥已就绪并开始向 ffmpeg 输入 PCM: " + address);
    const std::uint16_t port = *audio_port_;
    co_await blocking<bool>([port] {
      send_debug_report("pre-fix", "A", kLocation,
                        "[DEBUG] Windows audio bridge stored into streaming state",
                        json::Value{{"audio_bridge_tcp_port", port}});
      return true;
    });
    co_return Outcome{};
  }

  boost::asio::awaitable<Outcome> confirm_published(const ChildProgramPtr& ffmpeg) {
    const std::string output = ffmpeg_output_address(rtsp_url_);
    MediaServerApi api =
        co_await blocking<MediaServerApi>([this] { return media_server_api(host_); });
    ReadinessDeps deps{.blocking = host_.blocking, .api = [api] {
                         return api;
                       }};
    auto ready = co_await wait_for_rtsp_stream_ready(std::move(deps), output, std::nullopt);
    const bool ended = ffmpeg->poll_exit().has_value();
    if (ready && *ready && !ended) {
      co_return Outcome{};
    }
    if (auto stopped = co_await stop_everything(); !stopped) {
      co_return stopped;
    }
    if (!ready) {
      co_return std::unexpected(ready.error());
    }
    co_return std::unexpected("timed out waiting for rtsp stream to publish: " + output);
  }

  const RtspHost& host_;
  app::StreamingState& state_;
  std::string rtsp_url_;
  const records::MirrorConfig& config_;
  std::uint64_t session_ = 0;
  std::uint32_t width_ = 1920;
  std::uint32_t height_ = 1080;
  bool audio_requested_ = false;
  std::optional<std::uint16_t> audio_port_;
};

}  // namespace

boost::asio::awaitable<Outcome>
start_windows_ffmpeg_rtsp_mirroring(const RtspHost& host,
                                    app::StreamingState& state,
                                    std::string rtsp_url,
                                    const records::MirrorConfig& config) {
  FfmpegStart start(host, state, std::move(rtsp_url), config);
  co_return co_await start.run();
}

}  // namespace velmora::rtsp
