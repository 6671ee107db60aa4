// The start runs on a strand of its own against a timer set to the absolute deadline: the
// inline GStreamer preparation and audio probe cannot be interrupted, so a spent budget takes
// effect at the start's next wait, where the start is cancelled and unwinds.
#include "direct_stream/direct_start.h"

#include <atomic>
#include <thread>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "direct_stream/audio_capture.h"
#include "direct_stream/log.h"
#include "direct_stream/negotiation.h"
#include "direct_stream/pipeline.h"
#include "direct_stream/test_hooks.h"
#include "direct_stream/wake_up.h"
#include "gst_runtime/startup.h"
#include "records/json/record.h"
#include "records/records/gst_cache.h"
#include "rtsp/tv_constraints.h"

namespace velmora::direct_stream {

namespace {

using records::DirectNegotiationConfig;
using records::DirectNegotiationResult;
using Clock = std::chrono::steady_clock;

std::atomic<std::int64_t> extra_preparation_ms{0};

constexpr auto kBudget = std::chrono::milliseconds(records::kDirectStartBudgetMs);

void prepare_gstreamer() {
  const auto began = Clock::now();
  (void)gst::configure_and_init_gstreamer();
  if (const auto extra = extra_preparation_ms.load(); extra > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(extra));
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
  if (ms <= 999) {
    stream_log()->info("pontiro-tcp | GStreamer 初始化耗时 {}ms", ms);
  } else {
    stream_log()->warn(
        "pontiro-tcp | GStreamer 初始化耗时 {}ms（首次运行或插件缓存为空时会明显变慢）", ms);
  }
}

// The command's source and crop, with the final size and rate and the requested fit.
records::MirrorConfig capture_request(const DirectNegotiationConfig& config,
                                      records::MirrorConfig capture,
                                      const rtsp::VideoParams& params) {
  capture.width = params.width;
  capture.height = params.height;
  capture.framerate = params.fps;
  capture.fit_mode = config.fit_mode;
  return capture;
}

// Everything from the preparation to the registration; cancelled at a wait when the budget
// runs out, releasing what it holds on the way out.
boost::asio::awaitable<StartAnswer> run_start(const DirectStartDeps& deps,
                                              DirectNegotiationConfig config,
                                              records::MirrorConfig capture) {
  stream_log()->info("Starting direct streaming with config: {}", json::to_log(config));
  prepare_gstreamer();

  DirectNegotiationConfig negotiation = config;
  bool audio = config.enable_audio;
  if (audio && !probe_audio_capture()) {
    stream_log()->warn(
        "pontiro-tcp | 未检测到可用的默认音频采集设备，本次投屏自动降级为纯视频（不发送音频）");
    audio = false;
  }
  negotiation.enable_audio = audio;

  co_await send_udp_wakeup(config.host, config.device_port, config.device_name);
  DirectNegotiationResult result = co_await direct_tcp_negotiate(negotiation);
  if (!result.success) {
    stream_log()->error("Direct streaming negotiation failed: {}", json::to_log(result));
    co_return result;
  }
  stream_log()->info("Direct streaming negotiated successfully: {}", json::to_log(result));

  // From here to the registration one start at a time, so overlapping starts end with one
  // whole session rather than one start's channels beside another's pipeline.
  RegistryGate::Turn turn = co_await deps.gate->acquire();
  (void)co_await stop_registered_session(*deps.state, *deps.blocking);

  const rtsp::VideoParams params =
      rtsp::apply_tv_constraints(config.video_width, config.video_height, config.video_fps,
                                 config.bitrate_kbps, result.tv_constraints);
  stream_log()->info("pontiro-tcp | Final video params after constraints: {}x{} @ {}fps, {}kbps",
                     params.width, params.height, params.fps, params.bitrate_kbps);

  AbrSharedState rate =
      new_abr_shared_state(params.width, params.height, params.fps, params.bitrate_kbps);
  DirectSessionStatsPtr stats = new_session_stats(result.session_id.value_or("unknown"), audio);
  const records::MirrorConfig request = capture_request(config, std::move(capture), params);

  std::vector<app::ChannelLoopEntry> entries;
  VideoChannelHandle video = new_video_channel_handle(config.host, result.video_port);
  start_video_channel(video, rate, stats, deps.channels);
  entries.push_back({"video", video.running});
  std::optional<AudioChannelHandle> audio_channel;
  if (audio && result.audio_port != 0) {
    audio_channel = new_audio_channel_handle(config.host, result.audio_port);
    start_audio_channel(*audio_channel, stats, deps.channels);
    entries.push_back({"audio", audio_channel->running});
  }
  std::optional<ControlChannelHandle> control_channel;
  if (result.control_port != 0) {
    control_channel = new_control_channel_handle(config.host, result.control_port);
    start_control_channel(*control_channel,
                          {params.width, params.height, params.fps, params.bitrate_kbps}, audio,
                          rate, stats, deps.channels);
    entries.push_back({"control", control_channel->running});
  }
  if (Outcome registered = register_channel_loops(*deps.state, std::move(entries)); !registered) {
    co_return std::unexpected(std::move(registered.error()));
  }

  auto built = create_direct_pipeline(DirectPipelineInputs{
      .video = std::move(video),
      .audio = std::move(audio_channel),
      .control = std::move(control_channel),
      .capture = &request,
      .width = params.width,
      .height = params.height,
      .fps = params.fps,
      .bitrate_kbps = params.bitrate_kbps,
      .rate_record = rate,
      .stats = stats,
      .mode = config.mode,
      .capture_mode = config.capture_mode,
      .encoder = config.encoder,
  });
  if (!built) {
    co_return std::unexpected(std::move(built.error()));
  }
  app::DirectPipelinePtr pipeline(std::move(*built));
  if (Outcome started = pipeline->start(); !started) {
    // Its threads may already run: stopped before it goes.
    co_await stop_pipeline_on_pool(*deps.blocking, std::move(pipeline));
    co_return std::unexpected(std::move(started.error()));
  }
  Outcome registered = co_await register_pipeline(*deps.state, *deps.blocking, std::move(pipeline));
  if (!registered) {
    co_return std::unexpected(std::move(registered.error()));
  }
  co_return result;
}

DirectNegotiationResult timed_out(const std::string& host) {
  DirectNegotiationResult result;
  result.error_message =
      "Direct start timed out after " + std::to_string(kBudget.count()) + "ms (host " + host + ")";
  return result;
}

boost::asio::awaitable<StartAnswer> start_within_budget(DirectStartDeps deps,
                                                        DirectNegotiationConfig config,
                                                        records::MirrorConfig capture) {
  using namespace boost::asio::experimental::awaitable_operators;
  const std::string host = config.host;
  boost::asio::steady_timer deadline(co_await boost::asio::this_coro::executor);
  // Absolute: the inline preparation may hold the strand before the timer's wait begins.
  deadline.expires_at(Clock::now() + kBudget);
  auto start = run_start(deps, std::move(config), std::move(capture));
  auto budget = deadline.async_wait(boost::asio::use_awaitable);
  auto race = std::move(start) || std::move(budget);
  std::variant<StartAnswer, std::monostate> outcome = co_await std::move(race);
  if (auto* answer = std::get_if<StartAnswer>(&outcome)) {
    co_return std::move(*answer);
  }
  stream_log()->error(
      "pontiro-tcp | 直投启动超出总预算 {}ms（host={}），强制返回失败，避免前端只能等保底超时",
      kBudget.count(), host);
  (void)co_await stop_direct_streaming(*deps.state, *deps.blocking, *deps.gate);
  co_return timed_out(host);
}

}  // namespace

void set_extra_gstreamer_preparation(std::chrono::milliseconds extra) {
  extra_preparation_ms.store(extra.count());
}

boost::asio::awaitable<StartAnswer> start_direct_streaming(const DirectStartDeps& deps,
                                                           DirectNegotiationConfig config,
                                                           records::MirrorConfig capture) {
  auto strand = boost::asio::make_strand(*deps.io);
  auto task = start_within_budget(deps, std::move(config), std::move(capture));
  StartAnswer answer =
      co_await boost::asio::co_spawn(strand, std::move(task), boost::asio::use_awaitable);
  co_return answer;
}

}  // namespace velmora::direct_stream
