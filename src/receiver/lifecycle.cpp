// The receiver's start, stop and restart. The state's lock is held for short steps only; the
// lifecycle flag is held across a start's waits, and a restart's from its stop to its start, so
// that one of them at a time does the work.
#include "receiver/lifecycle.h"

#include <exception>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/await.h"
#include "base/freed_memory.h"
#include "base/os_error.h"
#include "logging/logging.h"
#include "receiver/detail/server_tasks.h"
#include "receiver/network_watch.h"
#include "receiver/session.h"

namespace velmora::receiver {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using records::ReceiverStatus;

namespace {

constexpr std::uint16_t kSignalingPort = 27181;
constexpr std::uint16_t kSignalingFallbackPort = 27180;
constexpr std::uint16_t kVideoFirstPort = 27183;
constexpr std::uint16_t kAudioFirstPort = 27184;
constexpr std::uint16_t kControlFirstPort = 27185;
constexpr const char* kNoWifiText = "未检测到可用的 Wi-Fi 网卡，直投接收服务未启动";

logging::LoggerPtr& log() {
  static logging::LoggerPtr logger = logging::get(kReceiverCommandsLog);
  return logger;
}

std::string error_text(const boost::system::error_code& ec) {
  return base::os_error_text(std::error_code(ec));
}

ReceiverStatus
failed_status(std::string label, std::optional<std::string> bind_ip, std::string error) {
  ReceiverStatus status = records::default_receiver_status();
  status.phase = "failed";
  status.label = std::move(label);
  status.bind_ip = std::move(bind_ip);
  status.error = std::move(error);
  return status;
}

// Releases the start's flag on every path, also when the runtime drops the task.
struct LifecycleHold {
  explicit LifecycleHold(std::shared_ptr<std::atomic<bool>> held) : flag(std::move(held)) {}

  std::shared_ptr<std::atomic<bool>> flag;

  LifecycleHold(const LifecycleHold&) = delete;
  LifecycleHold& operator=(const LifecycleHold&) = delete;

  ~LifecycleHold() { flag->store(false); }
};

template <class R>
asio::awaitable<std::expected<R, std::string>> on_blocking_pool(const ReceiverContext& context,
                                                                std::function<R()> job) {
  std::string failure;
  try {
    auto task = base::run_blocking<R>(*context.blocking, std::move(job));
    R result = co_await std::move(task);
    co_return result;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  co_return std::unexpected(failure);
}

void cancel_all(const SharedTaskList& list) {
  if (!list) {
    return;
  }
  auto guard = list->lock();
  if (!guard) {
    return;
  }
  for (const auto& task : **guard) {
    task.cancel();
  }
  (*guard)->clear();
}

void stop_pipeline_in_background(const ReceiverContext& context,
                                 ReceiverMediaSinkPtr pipeline,
                                 bool log_it) {
  asio::post(*context.blocking, [pipeline = std::move(pipeline), log_it]() mutable {
    (void)pipeline->stop_receiver_pipelines();
    pipeline.reset();
    base::hand_back_freed_memory();
    if (log_it) {
      log()->info("[Pontiro Receiver] playback backend stopped after disconnect");
    }
  });
}

// Tells the phone remote control is off, then ends the session's control state; the writer
// sends what was queued before the connection closes.
void hang_up_phone_session(const SharedReceiverSession& session) {
  (void)send_receiver_control_message(session, R"({"enabled":false,"type":"control_enable"})");
  auto guard = session->lock();
  if (!guard) {
    return;
  }
  auto& record = **guard;
  record.phone_remote_enabled = false;
  record.control_tx.reset();
  record.control_authenticated = false;
  record.session_id.reset();
}

asio::awaitable<void> run_hangup_discovery_refresh(ReceiverContextPtr context) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(context->timings.hangup_refresh_delay);
  co_await timer.async_wait(asio::use_awaitable);
  {
    auto guard = context->state->lock();
    if (!guard || (*guard)->status.connected) {
      co_return;
    }
  }
  if (!context->refresh_discovery) {
    co_return;
  }
  std::function<std::expected<void, std::string>()> job = context->refresh_discovery;
  auto task = on_blocking_pool(*context, std::move(job));
  auto refreshed = co_await std::move(task);
  if (!refreshed) {
    log()->warn("[Pontiro Receiver] mDNS 挂断兜底任务失败: {}", refreshed.error());
  } else if (!*refreshed) {
    log()->warn("[Pontiro Receiver] mDNS 挂断兜底刷新失败: {}", refreshed->error());
  }
}

asio::awaitable<StartOutcome> start_while_holding(ReceiverContextPtr context) {
  const ReceiverContext& ctx = *context;
  ReceiverStatus starting = records::default_receiver_status();
  starting.phase = "starting";
  starting.label = "启动中";
  {
    auto guard = ctx.state->lock();
    if (!guard) {
      co_return std::unexpected(guard.error());
    }
    if ((*guard)->running) {
      co_return StartOutcome{};
    }
    (*guard)->status = starting;
  }
  emit_receiver_status(ctx.publisher, starting);

  std::function<AdapterListing()> list = ctx.list_adapters;
  auto listing_task = on_blocking_pool(ctx, std::move(list));
  auto listing = co_await std::move(listing_task);
  std::optional<std::string> adapter_error;
  std::optional<records::NetworkAdapterInfo> wifi;
  if (!listing) {
    adapter_error = "读取网络适配器失败: 网卡枚举任务失败: " + listing.error();
  } else if (!*listing) {
    adapter_error = "读取网络适配器失败: " + listing->error();
  } else {
    for (const auto& adapter : **listing) {
      if (adapter.type == "wifi") {
        wifi = adapter;
        break;
      }
    }
    if (!wifi) {
      adapter_error = kNoWifiText;
    }
  }
  if (adapter_error) {
    publish_receiver_status(ctx,
                            failed_status("启动失败（无 Wi-Fi）", std::nullopt, *adapter_error));
    co_return std::unexpected(*adapter_error);
  }
  const std::string bind_ip = wifi->ip;
  const std::optional<std::string> ssid = wifi->wifi_ssid;
  const std::string mac = wifi->mac.empty() ? std::string("00:00:00:00:00:00") : wifi->mac;

  if (ctx.configure_gstreamer) {
    std::function<std::string()> configure = ctx.configure_gstreamer;
    auto configure_task = on_blocking_pool(ctx, std::move(configure));
    auto described = co_await std::move(configure_task);
    log()->info("[Pontiro Receiver] GStreamer runtime configured: {}",
                described ? *described : described.error());
  }

  std::function<std::expected<ReceiverMediaSinkPtr, std::string>()> build = ctx.build_pipeline;
  auto build_task = on_blocking_pool(ctx, std::move(build));
  auto built = co_await std::move(build_task);
  std::expected<ReceiverMediaSinkPtr, std::string> pipeline =
      built ? std::move(*built) : std::unexpected(built.error());
  if (!pipeline) {
    publish_receiver_status(ctx, failed_status("启动失败", bind_ip, pipeline.error()));
    co_return std::unexpected(pipeline.error());
  }
  SharedReceiverSession session;
  {
    auto guard = ctx.state->lock();
    if (!guard) {
      co_return std::unexpected(guard.error());
    }
    (*guard)->pipeline = *pipeline;
    (*guard)->session_generation = 0;
    (*guard)->pipeline_started_generation.reset();
    session = (*guard)->session;
  }
  (*pipeline)->set_audio_muted(receiver_muted.load());
  (*pipeline)->set_control_link(session);

  auto signaling = bind_signaling(bind_ip, kSignalingPort);
  if (!signaling) {
    signaling = bind_signaling(bind_ip, kSignalingFallbackPort);
  }
  if (!signaling) {
    co_return std::unexpected(fail_receiver_start(
        ctx, bind_ip,
        "信令端口 27181/27180 均被占用，手机将无法连接，请关闭占用端口的程序后重试（" +
            signaling.error() + "）"));
  }
  auto video = bind_tcp_port_range(ctx.executor, bind_ip, kVideoFirstPort);
  if (!video) {
    co_return std::unexpected(fail_receiver_start(ctx, bind_ip, video.error()));
  }
  auto audio = bind_tcp_port_range(ctx.executor, bind_ip, kAudioFirstPort);
  if (!audio) {
    co_return std::unexpected(fail_receiver_start(ctx, bind_ip, audio.error()));
  }
  auto control = bind_control_ports(ctx.executor, bind_ip);
  if (!control) {
    co_return std::unexpected(fail_receiver_start(ctx, bind_ip, control.error()));
  }

  ServerTaskInputs inputs{.state = ctx.state,
                          .session = session,
                          .pipeline = *pipeline,
                          .connections = std::make_shared<TaskList>(),
                          .bind_ip = bind_ip,
                          .mac = mac,
                          .ssid = ssid,
                          .signaling = std::move(*signaling),
                          .video = std::move(*video),
                          .audio = std::move(*audio),
                          .control = std::move(*control)};
  const std::uint16_t signaling_port = inputs.signaling.port;
  const std::uint16_t video_port = inputs.video.port;
  const std::uint16_t audio_port = inputs.audio.port;
  const std::uint16_t control_port = inputs.control.tcp.port;

  ReceiverStatus listening;
  listening.phase = "listening";
  listening.label = "等待手机连接 · " + bind_ip + ":" + std::to_string(signaling_port);
  listening.bind_ip = bind_ip;
  listening.signaling_port = signaling_port;
  listening.ssid = ssid;
  {
    auto guard = ctx.state->lock();
    if (!guard) {
      co_return std::unexpected(guard.error());
    }
    auto& record = **guard;
    record.server_tasks = ctx.start_server_tasks(context, inputs);
    record.connection_tasks = inputs.connections;
    record.running = true;
    session_closed_by_pc.store(false);
    record.status = listening;
  }
  emit_receiver_status(ctx.publisher, listening);
  log()->info(
      "[Pontiro Receiver] listening on Wi-Fi interface {} (signaling {}, video {}, audio {}, "
      "control {})",
      bind_ip, signaling_port, video_port, audio_port, control_port);
  spawn_receiver_network_watch(context);
  co_return StartOutcome{};
}

}  // namespace

std::expected<BoundSignaling, std::string> bind_signaling(const std::string& ip,
                                                          std::uint16_t port) {
  auto listener = webdav::TcpListener::bind(ip, port);
  if (!listener) {
    return std::unexpected(listener.error());
  }
  return BoundSignaling{std::move(*listener), port};
}

namespace {

// Opens `Socket` (an acceptor or a UDP socket) bound on ip:port with SO_REUSEADDR.
template <class Socket>
std::expected<Socket, std::string>
open_bound(const asio::any_io_executor& executor, const std::string& ip, std::uint16_t port) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(ip, ec);
  if (ec) {
    return std::unexpected(error_text(ec));
  }
  const typename Socket::endpoint_type endpoint(address, port);
  Socket socket(executor);
  if (socket.open(endpoint.protocol(), ec); ec) {
    return std::unexpected(error_text(ec));
  }
  (void)socket.set_option(asio::socket_base::reuse_address(true), ec);
  if (socket.bind(endpoint, ec); ec) {
    return std::unexpected(error_text(ec));
  }
  return socket;
}

}  // namespace

std::expected<BoundListener, std::string>
bind_tcp(const asio::any_io_executor& executor, const std::string& ip, std::uint16_t port) {
  auto acceptor = open_bound<tcp::acceptor>(executor, ip, port);
  if (!acceptor) {
    return std::unexpected(acceptor.error());
  }
  boost::system::error_code ec;
  if (acceptor->listen(asio::socket_base::max_listen_connections, ec); ec) {
    return std::unexpected(error_text(ec));
  }
  return BoundListener{std::move(*acceptor), port};
}

std::expected<BoundListener, std::string> bind_tcp_port_range(const asio::any_io_executor& executor,
                                                              const std::string& ip,
                                                              std::uint16_t first_port) {
  std::string last_failure;
  for (int i = 0; i < kPortRange; ++i) {
    auto bound = bind_tcp(executor, ip, static_cast<std::uint16_t>(first_port + i));
    if (bound) {
      return bound;
    }
    last_failure = bound.error();
  }
  return std::unexpected("端口 " + std::to_string(first_port) + " 起连续 " +
                         std::to_string(kPortRange) + " 个端口都不可用（" + last_failure + "）");
}

std::expected<BoundControl, std::string> bind_control_ports(const asio::any_io_executor& executor,
                                                            const std::string& ip) {
  std::string last_failure;
  std::optional<BoundListener> fallback;
  for (int i = 0; i < kPortRange; ++i) {
    const auto port = static_cast<std::uint16_t>(kControlFirstPort + i);
    auto tcp_side = bind_tcp(executor, ip, port);
    if (!tcp_side) {
      last_failure = tcp_side.error();
      continue;
    }
    auto udp_side = open_bound<udp::socket>(executor, ip, port);
    if (udp_side) {
      return BoundControl{std::move(*tcp_side), std::move(*udp_side)};
    }
    log()->error("[Pontiro Receiver] control UDP port {} unavailable: {}", port, udp_side.error());
    last_failure = udp_side.error();
    if (!fallback) {
      fallback = std::move(*tcp_side);
    }
  }
  if (fallback) {
    return BoundControl{std::move(*fallback), std::nullopt};
  }
  return std::unexpected("控制端口 " + std::to_string(kControlFirstPort) + " 起连续 " +
                         std::to_string(kPortRange) + " 个端口都不可用（" + last_failure + "）");
}

void publish_receiver_status(const ReceiverContext& context, ReceiverStatus status) {
  {
    auto guard = context.state->lock();
    if (!guard) {
      return;
    }
    (*guard)->status = status;
  }
  emit_receiver_status(context.publisher, status);
}

std::string
fail_receiver_start(const ReceiverContext& context, const std::string& bind_ip, std::string error) {
  publish_receiver_status(context, failed_status("启动失败（端口被占用）", bind_ip, error));
  return error;
}

asio::awaitable<StartOutcome> start_receiver(ReceiverContextPtr context) {
  std::shared_ptr<std::atomic<bool>> flag;
  {
    auto guard = context->state->lock();
    if (!guard) {
      co_return std::unexpected(guard.error());
    }
    flag = (*guard)->lifecycle_lock;
  }
  bool free = false;
  if (!flag->compare_exchange_strong(free, true)) {
    co_return StartOutcome{};
  }
  LifecycleHold hold{flag};
  auto body = start_while_holding(std::move(context));
  auto outcome = co_await std::move(body);
  co_return outcome;
}

asio::awaitable<void> stop_receiver(ReceiverContextPtr context) {
  ReceiverStatus copy;
  ReceiverMediaSinkPtr pipeline;
  SharedReceiverSession session;
  SharedTaskList old_connections;
  {
    auto guard = context->state->lock();
    if (!guard || !(*guard)->running) {
      co_return;
    }
    auto& record = **guard;
    record.status.phase = "listening";
    record.status.label = "等待手机连接 · " + record.status.bind_ip.value_or("");
    record.status.connected = false;
    record.status.error.reset();
    record.session_generation = 0;
    record.pipeline_started_generation.reset();
    session_closed_by_pc.store(true);
    pipeline = record.pipeline;
    session = record.session;
    old_connections = std::exchange(record.connection_tasks, std::make_shared<TaskList>());
    copy = record.status;
  }
  if (session) {
    hang_up_phone_session(session);
  }
  cancel_all(old_connections);
  if (pipeline) {
    stop_pipeline_in_background(*context, std::move(pipeline), true);
  }
  emit_receiver_status(context->publisher, copy);
  (void)spawn_task(context->executor, run_hangup_discovery_refresh(context),
                   "run_hangup_discovery_refresh");
}

asio::awaitable<void> restart_receiver(ReceiverContextPtr context) {
  std::shared_ptr<std::atomic<bool>> flag;
  {
    auto guard = context->state->lock();
    if (!guard || !(*guard)->running) {
      co_return;
    }
    flag = (*guard)->lifecycle_lock;
  }
  // A start still ending (running, its hold not yet let go) would make the start below a no-op
  // after the servers were already taken down: the restart waits for it and holds the lifecycle
  // from the stop to the new start.
  asio::steady_timer wait(co_await asio::this_coro::executor);
  for (bool free = false; !flag->compare_exchange_strong(free, true); free = false) {
    wait.expires_after(std::chrono::milliseconds(5));
    co_await wait.async_wait(asio::use_awaitable);
  }
  LifecycleHold hold{flag};
  ReceiverMediaSinkPtr pipeline;
  std::vector<TaskHandle> server_tasks;
  SharedTaskList old_connections;
  {
    auto guard = context->state->lock();
    if (!guard || !(*guard)->running) {
      co_return;
    }
    auto& record = **guard;
    record.running = false;
    record.session_generation = 0;
    record.pipeline_started_generation.reset();
    pipeline = std::exchange(record.pipeline, nullptr);
    server_tasks = std::exchange(record.server_tasks, {});
    old_connections = std::exchange(record.connection_tasks, std::make_shared<TaskList>());
  }
  for (const auto& task : server_tasks) {
    task.cancel();
  }
  server_tasks.clear();
  cancel_all(old_connections);
  if (pipeline) {
    stop_pipeline_in_background(*context, std::move(pipeline), false);
  }
  auto start = start_while_holding(context);
  auto started = co_await std::move(start);
  if (!started) {
    log()->warn("[Pontiro Receiver] restart after network change failed: {}", started.error());
  }
}

void schedule_receiver_stop(const ReceiverContextPtr& context) {
  bool connected = false;
  {
    auto guard = context->state->lock();
    connected = guard && (*guard)->status.connected;
  }
  if (connected) {
    (void)spawn_task(context->executor, stop_receiver(context), "stop_receiver");
  }
}

}  // namespace velmora::receiver
