#include "rtsp/gst_sender/session.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include <gst/gst.h>

#include "app/managed_states.h"
#include "base/await.h"
#include "base/debug_text.h"
#include "base/gst_ptr.h"
#include "gst_runtime/startup.h"
#include "platform/capture/capture.h"
#include "records/json/value.h"
#include "records/records/log_formatters.h"
#include "records/records/mirroring.h"
#include "rtsp/capture_path.h"
#include "rtsp/element_checks.h"
#include "rtsp/gst_sender/bus_watch.h"
#include "rtsp/gst_sender/pipeline_description.h"
#include "rtsp/gst_sender/publisher.h"
#include "rtsp/log_forwarder.h"
#include "rtsp/media_server.h"
#include "rtsp/plan.h"
#include "rtsp/publish_confirmation.h"
#include "rtsp/readiness.h"
#include "rtsp/sender_events.h"

namespace velmora::rtsp {

namespace {

using Outcome = std::expected<void, std::string>;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLog = "[Windows GStreamer RTSP] ";
constexpr std::string_view kFingerprint = "[Windows GStreamer RTSP][Fingerprint] ";

std::string some_number(const auto& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

std::uint32_t target_side(const std::optional<std::uint32_t>& value, std::uint32_t absent) {
  return value ? std::max<std::uint32_t>(*value, 1) : absent;
}

// The configured text without its trailing "k"s, as a number; nothing when it does not read.
std::optional<double> configured_kbps(const std::optional<std::string>& bitrate) {
  if (!bitrate) {
    return std::nullopt;
  }
  std::string text = *bitrate;
  while (text.ends_with('k')) {
    text.pop_back();
  }
  // strtod also reads leading blanks and hexadecimal, which a decimal setting never holds.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) != 0 ||
      text.find_first_of("xX") != std::string::npos) {
    return std::nullopt;
  }
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += separator;
    }
    out += parts[i];
  }
  return out;
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += base::debug_quoted(std::string_view(items[i])).substr(5);
    out.pop_back();
  }
  return out + "]";
}

// One start's fixed values and its reporting.
class Session {
public:
  Session(const RtspHost& host,
          app::StreamingState& state,
          std::string rtsp_url,
          const records::MirrorConfig& config)
      : host_(host), state_(state), rtsp_url_(std::move(rtsp_url)), config_(config) {}

  boost::asio::awaitable<Outcome> run();

private:
  template <class R>
  boost::asio::awaitable<R> blocking(std::function<R()> fn) {
    co_return co_await base::run_blocking<R>(*host_.blocking, std::move(fn));
  }

  boost::asio::awaitable<Outcome> stop_everything() {
    co_return co_await blocking<Outcome>(
        [this] { return stop_windows_streaming_processes(state_); });
  }

  void log(std::string_view text) const {
    emit_ffmpeg_log(host_, std::string(kLog) + std::string(text));
  }

  void sender_state(std::string state,
                    std::string detail,
                    std::optional<std::string> last_error,
                    bool recoverable) const {
    emit_rtsp_sender_state(host_, records::RtspSenderState{
                                      .session_id = session_id_,
                                      .state = std::move(state),
                                      .backend = std::string(kGstSenderBackend),
                                      .detail = std::move(detail),
                                      .last_error = std::move(last_error),
                                      .recoverable = recoverable,
                                  });
  }

  void stage(std::string stage,
             std::string status,
             std::string summary,
             std::optional<std::string> detail,
             std::optional<std::string> last_error) const {
    emit_rtsp_startup_stage(host_, records::RtspStartupStage{
                                       .session_id = session_id_,
                                       .stage = std::move(stage),
                                       .status = std::move(status),
                                       .backend = std::string(kGstSenderBackend),
                                       .summary = std::move(summary),
                                       .detail = std::move(detail),
                                       .last_error = std::move(last_error),
                                   });
  }

  records::RtspRuntimeStats stats(std::string phase) const {
    records::RtspRuntimeStats stats;
    stats.session_id = session_id_;
    stats.phase = std::move(phase);
    stats.backend = std::string(kGstSenderBackend);
    stats.audio_enabled = audio_;
    stats.width = width_;
    stats.height = height_;
    return stats;
  }

  std::string fingerprint() const;

  const RtspHost& host_;
  app::StreamingState& state_;
  std::string rtsp_url_;
  const records::MirrorConfig& config_;
  std::uint64_t session_id_ = 0;
  std::uint32_t width_ = 1920;
  std::uint32_t height_ = 1080;
  std::uint32_t fps_ = 30;
  std::optional<double> kbps_;
  bool audio_ = false;
};

std::string Session::fingerprint() const {
  const auto& c = config_;
  return std::string(kFingerprint) + "source_id=" + base::debug_text(c.source_id) +
         " monitor_index=" + some_number(c.monitor_index) +
         " monitor_handle=" + some_number(c.monitor_handle) + " crop=(" + some_number(c.crop_x) +
         "," + some_number(c.crop_y) + "," + some_number(c.crop_w) + "," + some_number(c.crop_h) +
         ") target=" + std::to_string(width_) + "x" + std::to_string(height_) + "@" +
         std::to_string(fps_) + " bitrate=" + c.bitrate.value_or("default") +
         " audio_requested=" + (audio_ ? "true" : "false") +
         " rtsp_profile=" + base::debug_text(c.rtsp_profile) +
         " fit_mode=" + base::debug_text(c.fit_mode);
}

boost::asio::awaitable<Outcome> Session::run() {
  // 1. The counter moves even for a start that is refused next.
  session_id_ = next_rtsp_session_id(state_);
  const WindowsRtspPlan plan = build_windows_rtsp_plan(config_);
  width_ = target_side(config_.width, 1920);
  height_ = target_side(config_.height, 1080);
  fps_ = target_side(config_.framerate, 30);
  kbps_ = configured_kbps(config_.bitrate);
  audio_ = config_.audio_enabled.value_or(false);
  if (!plan.gstreamer_selected) {
    co_return std::unexpected(
        std::string("Windows GStreamer RTSP sender 未被当前 Windows RTSP 分流选中"));
  }
  // 2.
  {
    auto backend = state_.last_sender_backend.lock();
    if (!backend) {
      co_return std::unexpected(backend.error());
    }
    **backend = std::string(kGstSenderBackend);
  }
  // 3.-5.
  sender_state("preparing", "正在准备 Windows GStreamer RTSP sender", std::nullopt, true);
  stage("sender", "running", "正在启动 Windows GStreamer RTSP sender",
        "当前阶段验证 Windows GStreamer rtspclientsink -> ZLMediaKit", std::nullopt);
  {
    records::RtspRuntimeStats starting = stats("starting");
    if (config_.framerate) {
      starting.video_fps = static_cast<double>(*config_.framerate);
    }
    starting.video_bitrate_kbps = kbps_;
    emit_rtsp_runtime_stats(host_, std::move(starting));
  }
  // 6.-8.
  for (const auto& note : plan.notes) {
    log(note);
  }
  const auto host_info =
      co_await blocking<std::vector<std::string>>([] { return collect_host_info(); });
  for (const auto& line : host_info) {
    emit_ffmpeg_log(host_, std::string(kFingerprint) + line);
  }
  const auto monitors =
      co_await blocking<std::vector<MonitorEntry>>([] { return list_monitor_entries(); });
  emit_ffmpeg_log(host_, fingerprint());
  emit_ffmpeg_log(host_, std::string(kFingerprint) +
                             "monitor inventory: " + describe_monitor_inventory(monitors));
  if (config_.crop_x || config_.crop_y || config_.crop_w || config_.crop_h) {
    log("当前会根据源边界尽量把裁剪参数映射为 monitor capture + videocrop");
  }
  // 9.
  if (auto stopped = co_await stop_everything(); !stopped) {
    co_return stopped;
  }
  // 10. The publish address goes into a launch text: refuse anything but a plain port and path.
  auto local_url = checked_local_publish_url(rtsp_url_);
  if (!local_url) {
    co_return std::unexpected(local_url.error());
  }
  auto launch = co_await blocking<std::expected<MediaServerLaunchPlan, std::string>>(
      [this] { return plan_media_server_launch(host_); });
  if (!launch) {
    co_return std::unexpected(launch.error());
  }
  const std::uint16_t port = rtsp_url_port(rtsp_url_);
  log("starting bundled MediaServer: cwd=" + launch->working_dir.string() +
      " config=" + launch->config_path + " rtsp_port=" + std::to_string(port) +
      " local_publish_url=" + *local_url + " args=" + quoted_list(launch->args));
  // 11.-12.
  const auto wait_started = Clock::now();
  if (auto program = media_server_program(host_.paths); !program) {
    co_return std::unexpected("Failed to load bundled MediaServer sidecar: " + program.error() +
                              ". " + sidecar_not_ready_hint(kMediaServerProgram));
  }
  // Held in an optional: a started child has no empty state of its own.
  auto started_once = co_await blocking<std::optional<std::expected<StartedChild, std::string>>>(
      [this, &launch] { return std::optional(start_media_server(host_, *launch)); });
  auto& started = *started_once;
  if (!started) {
    co_return std::unexpected("Failed to start bundled MediaServer: " + started.error());
  }
  if (auto stored = store_media_server_child(state_, started->program); !stored) {
    co_return stored;
  }
  // 13. Straight to the page: this line is neither logged nor kept.
  if (host_.emit) {
    host_.emit(std::string(kFfmpegLogEvent),
               json::Value("Bundled MediaServer started with config " + launch->config_path));
  }
  spawn_log_forwarder(host_, std::move(started->output), std::string(kFfmpegLogEvent),
                      std::string(kMediaServerLabel));
  // 14.
  log("waiting for MediaServer listener on 127.0.0.1:" + std::to_string(port));
  auto listening = co_await wait_for_media_server_listener(host_, port);
  const auto waited_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - wait_started).count();
  if (!listening) {
    const std::string observation = co_await blocking<std::string>(
        [this] { return observe_rtsp_stream(media_server_api(host_), rtsp_url_); });
    if (auto stopped = co_await stop_everything(); !stopped) {
      co_return stopped;
    }
    co_return std::unexpected(listening.error() + "; media_server_wait_ms=" +
                              std::to_string(waited_ms) + "; target_summary=" + observation);
  }
  log("MediaServer listener ready in " + std::to_string(waited_ms) +
      "ms on 127.0.0.1:" + std::to_string(port));

  // 15.
  struct Prepared {
    json::Value summary;
    std::optional<std::string> note;
    std::expected<void, std::string> init;
  };

  Prepared prepared = co_await blocking<Prepared>([this] {
    Prepared out;
    out.summary = gst::configure_gstreamer_runtime();
    std::optional<std::filesystem::path> resources;
    if (host_.paths.resource_dir) {
      if (auto dir = host_.paths.resource_dir()) {
        resources = *dir;
      }
    }
    out.note = resolve_bundled_rtsp_plugins(resources, out.summary);
    out.init = gst::init_gstreamer_once();
    return out;
  });
  log("GStreamer runtime configured: " + json::write_compact(prepared.summary));
  if (prepared.note) {
    log("runtime note: " + *prepared.note);
  }
  // The registry lookups below need an initialised GStreamer.
  if (!prepared.init) {
    co_return std::unexpected("GStreamer is not initialised: " + prepared.init.error());
  }
  // 16.-17.
  const bool videocrop = element_registered("videocrop");
  if (!videocrop) {
    log("runtime note: videocrop unavailable, window source will skip crop fallback");
  }
  bool use_gdi = false;
  const bool high_risk = co_await blocking<bool>([this] { return collect_gpu_info(config_); });
  if (high_risk) {
    if (element_registered("gdiscreencapsrc")) {
      use_gdi = true;
      log("检测到 Intel + 虚拟显示驱动高风险环境，显示器抓屏切换到 GDI 兼容路径");
    } else {
      log("检测到 Intel + 虚拟显示驱动高风险环境，但当前运行时缺少 gdiscreencapsrc，保持 "
          "d3d11/WGC 路径");
    }
  }
  // 18.-20.
  auto elements = check_windows_rtsp_elements(config_, audio_, use_gdi);
  if (!elements) {
    (void)co_await stop_everything();
    co_return std::unexpected(elements.error());
  }
  std::vector<std::string> encoder_names;
  for (auto encoder : elements->video_encoders) {
    encoder_names.emplace_back(element_name(encoder));
  }
  log("video encoders available: " + join(encoder_names, " -> "));
  if (elements->audio_encoder) {
    stage("audio", "running", "Windows GStreamer RTSP 已启用系统声音回采",
          "当前音频链路走 wasapisrc loopback + " +
              std::string(stage_label(*elements->audio_encoder)),
          std::nullopt);
    log("audio chain enabled with " + std::string(element_name(*elements->audio_encoder)));
  }
  // 21.
  const auto plans =
      co_await blocking<std::vector<records::CapturePlan>>([this, &monitors, videocrop, use_gdi] {
        return choose_window_capture_path(config_, monitors, videocrop, use_gdi);
      });
  log("capture plans: " + join(records::format_capture_plans(plans), " -> "));

  // The attempts: every plan with every encoder, until one is confirmed as published.
  std::vector<std::string> failures;
  base::GstPtr<GstElement> winner;
  const records::CapturePlan* winning_plan = nullptr;
  WindowsVideoEncoder winning_encoder = WindowsVideoEncoder::x264enc;
  auto screens = capture::make_capture();
  for (std::size_t i = 0; i < plans.size() && !winner; ++i) {
    const auto& plan_i = plans[i];
    stage("capture", "running",
          "正在尝试 Windows GStreamer RTSP 采集方案 " + std::to_string(i + 1) + "/" +
              std::to_string(plans.size()),
          plan_i.note,
          failures.empty() ? std::nullopt : std::optional<std::string>(failures.back()));
    for (auto encoder : elements->video_encoders) {
      const std::string attempt = plan_i.name + "[" + std::string(element_name(encoder)) + "]: ";
      const std::string description = co_await blocking<std::string>([&] {
        return build_windows_rtsp_pipeline(rtsp_url_, config_, encoder, elements->audio_encoder,
                                           plan_i, *screens);
      });
      log("pipeline[" + plan_i.name + "][" + std::string(element_name(encoder)) +
          "]=" + description);

      struct Parsed {
        base::GstPtr<GstElement> element;
        std::string error;
      };

      Parsed parsed = co_await blocking<Parsed>([&description] {
        GError* error = nullptr;
        Parsed out;
        // The parser hands out a floating reference: sink it so that we own exactly one.
        GstElement* element = gst_parse_launch(description.c_str(), &error);
        if (element != nullptr) {
          out.element.reset(GST_ELEMENT(gst_object_ref_sink(element)));
        }
        if (error != nullptr) {
          out.error = error->message != nullptr ? error->message : "";
          g_error_free(error);
          out.element.reset();
        }
        return out;
      });
      if (!parsed.element) {
        // The media server stays: the fallback sender stops it before starting its own.
        co_return std::unexpected("Failed to build Windows GStreamer RTSP pipeline: " +
                                  parsed.error);
      }
      if (!GST_IS_PIPELINE(parsed.element.get())) {
        failures.push_back(attempt + "Windows GStreamer RTSP pipeline 不是 gst::Pipeline");
        continue;
      }
      GstElement* pipeline = parsed.element.get();
      const bool playing = co_await blocking<bool>([pipeline] {
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
          gst_element_set_state(pipeline, GST_STATE_NULL);
          return false;
        }
        return true;
      });
      if (!playing) {
        failures.push_back(attempt + "Failed to start Windows GStreamer RTSP pipeline: Element "
                                     "failed to change its state");
        continue;
      }
      PublishConfirmationDeps confirm_deps{
          .readiness = ReadinessDeps{.blocking = host_.blocking,
                                     .api =
                                         [api = media_server_api(host_)] {
                                           return api;
                                         }},
          .log = [this](const std::string& line) { emit_ffmpeg_log(host_, line); },
      };
      auto confirmed =
          co_await confirm_rtsp_publish(std::move(confirm_deps), plan_i.name, pipeline, rtsp_url_);
      if (!confirmed) {
        co_await blocking<bool>([pipeline] {
          gst_element_set_state(pipeline, GST_STATE_NULL);
          return true;
        });
        log("capture plan " + plan_i.name + " with " + std::string(element_name(encoder)) +
            " failed: " + confirmed.error());
        failures.push_back(attempt + confirmed.error());
        continue;
      }
      winner = std::move(parsed.element);
      winning_plan = &plan_i;
      winning_encoder = encoder;
      break;
    }
  }

  if (!winner) {
    const std::string joined = join(failures, " | ");
    (void)co_await stop_everything();
    sender_state("failed", "Windows GStreamer RTSP sender 所有采集方案均启动失败", joined, true);
    records::RtspRuntimeStats failed = stats("failed");
    failed.last_error = joined;
    emit_rtsp_runtime_stats(host_, std::move(failed));
    stage("capture", "failed", "Windows GStreamer RTSP 所有采集方案均失败", std::nullopt, joined);
    co_return std::unexpected(joined);
  }

  // Hand-over: the bus thread watches, the streaming state owns.
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto thread =
      spawn_rtsp_bus_thread(host_, winner.get(), rtsp_url_, media_server_api(host_), session_id_,
                            std::string(kGstSenderBackend), audio_, stop_flag);
  if (!thread) {
    GstElement* pipeline = winner.get();
    co_await blocking<bool>([pipeline] {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      return true;
    });
    (void)co_await stop_everything();
    co_return std::unexpected(thread.error());
  }
  auto publisher = std::make_shared<WindowsGstreamerRtspPublisher>(
      std::move(winner), std::move(stop_flag), std::move(*thread));
  // Storing may stop an earlier publisher (a join): off the runtime.
  // Captured by reference: g++ 12 may destroy a co_await operand's temporaries twice, and a
  // lambda owning the publisher would then release it twice.
  auto stored = co_await blocking<Outcome>(
      [this, &publisher] { return store_gstreamer_publisher(state_, std::move(publisher)); });
  if (!stored) {
    co_return stored;
  }
  sender_state("streaming", "Windows GStreamer RTSP sender 已进入 streaming 状态", std::nullopt,
               false);
  stage("sender", "passed", "Windows GStreamer RTSP 最小视频链路已启动",
        "当前走 " + winning_plan->name + "，monitor=" + some_number(winning_plan->monitor) +
            "，链路为 d3d11screencapturesrc + " + std::string(stage_label(winning_encoder)) +
            " + rtspclientsink",
        std::nullopt);
  records::RtspRuntimeStats streaming = stats("streaming");
  if (config_.framerate) {
    streaming.video_fps = static_cast<double>(*config_.framerate);
  }
  streaming.video_bitrate_kbps = kbps_;
  if (audio_) {
    streaming.audio_bitrate_kbps = 128.0;
  }
  if (kbps_) {
    streaming.total_bitrate_kbps = *kbps_ + (audio_ ? 128.0 : 0.0);
  }
  emit_rtsp_runtime_stats(host_, std::move(streaming));
  co_return Outcome{};
}

}  // namespace

boost::asio::awaitable<Outcome> start_windows_gstreamer_rtsp(const RtspHost& host,
                                                             app::StreamingState& state,
                                                             std::string rtsp_url,
                                                             const records::MirrorConfig& config) {
  Session session(host, state, std::move(rtsp_url), config);
  co_return co_await session.run();
}

}  // namespace velmora::rtsp
