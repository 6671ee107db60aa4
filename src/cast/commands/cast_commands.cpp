// The cast commands over the engine in CastState: every engine call is made on a second shared
// reference, with no CastState lock held.
#include "cast/commands/cast_commands.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "base/await.h"
#include "cast/log.h"
#include "cast/stable_dlna/front.h"
#include "logging/logging.h"
#include "receiver/cast_preemption.h"
#include "records/json/record.h"
#include "records/records/log_formatters.h"

namespace velmora::cast {

namespace {

constexpr std::string_view kNotRunning = "cast 接收端未运行";

std::string_view protocol_log_name(records::CastProtocol protocol) {
  return protocol == records::CastProtocol::dlna ? "Dlna" : "Airplay";
}

records::CastReceiverStatus idle_cast_status(bool enabled) {
  records::CastReceiverStatus status;
  status.supported = true;
  status.enabled = enabled;
  return status;
}

}  // namespace

CastBackendPtr running_backend(app::CastState& state) {
  auto slot = state.backend.lock_or_abort();
  return *slot;
}

records::CastReceiverStatus get_cast_status(app::CastState& state) {
  CastBackendPtr backend = running_backend(state);
  if (!backend) {
    return idle_cast_status(state.enabled.load());
  }
  records::CastReceiverStatus status = backend->cast_status();
  status.enabled = state.enabled.load();
  return status;
}

std::optional<records::CastPlaybackMetadata> get_cast_metadata(app::CastState& state,
                                                               std::uint64_t after_revision) {
  CastBackendPtr backend = running_backend(state);
  if (!backend) {
    return std::nullopt;
  }
  return backend->cast_metadata_json(after_revision);
}

std::expected<void, std::string> set_cast_muted(app::CastState& state, bool muted) {
  CastBackendPtr backend = running_backend(state);
  if (!backend) {
    return std::unexpected(std::string(kNotRunning));
  }
  backend->set_playback_muted(muted);
  return {};
}

std::expected<CastControl, std::string> parse_cast_control(const std::string& control,
                                                           std::optional<std::uint64_t> position_ms,
                                                           std::optional<double> value,
                                                           std::optional<bool> muted) {
  if (control == "play") {
    return CastPlay{};
  }
  if (control == "pause") {
    return CastPause{};
  }
  if (control == "seek") {
    return CastSeek{position_ms.value_or(0)};
  }
  if (control == "volume") {
    return CastVolume{std::clamp(value.value_or(1.0), 0.0, 1.0)};
  }
  if (control == "mute") {
    return CastMute{muted.value_or(false)};
  }
  if (control == "stop") {
    return CastStop{};
  }
  return std::unexpected("未知控制操作: " + control);
}

boost::asio::awaitable<std::expected<void, std::string>> cast_playback_control(
    app::CastState& state, boost::asio::thread_pool& blocking, CastControlRequest request) {
  auto action =
      parse_cast_control(request.control, request.position_ms, request.value, request.muted);
  if (!action) {
    co_return std::unexpected(std::move(action.error()));
  }
  CastBackendPtr backend = running_backend(state);
  if (!backend) {
    co_return std::unexpected(std::string(kNotRunning));
  }
  const auto started = std::chrono::steady_clock::now();
  cast_log()->info("[Cast] 控制请求 protocol={} token={} action={}",
                   protocol_log_name(request.protocol), request.token, request.control);
  // The job owns its reference: a stop of the receiver meanwhile does not free the engine.
  std::function<CastOutcome()> job = [backend, protocol = request.protocol, token = request.token,
                                      control = *action] {
    return backend->control_cast_playback(protocol, token, control);
  };
  CastOutcome outcome;
  std::string task_failure;
  bool task_failed = false;
  try {
    auto task = base::run_blocking(blocking, std::move(job));
    outcome = co_await std::move(task);
  } catch (const std::exception& e) {
    task_failed = true;
    task_failure = e.what();
  } catch (...) {
    task_failed = true;
    task_failure = "unknown failure";
  }
  if (task_failed) {
    co_return std::unexpected("cast 控制任务失败: " + task_failure);
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  if (outcome) {
    cast_log()->info("[Cast] 控制完成 action={} elapsed={}ms", request.control, elapsed);
    co_return std::expected<void, std::string>{};
  }
  cast_log()->warn("[Cast] 控制失败 action={} elapsed={}ms error={}", request.control, elapsed,
                   outcome.error());
  co_return std::unexpected(std::move(outcome.error()));
}

void preempt_cast_playback(app::CastState& state) {
  CastBackendPtr backend = running_backend(state);
  if (!backend) {
    return;
  }
  if (auto ended = backend->end_cast_playback(); !ended) {
    cast_log()->warn("[Cast] Velmora会话开始，结束 cast 投放失败: {}", ended.error());
  }
}

std::string describe_cast_adapters(const std::vector<records::NetworkAdapterInfo>& adapters) {
  records::AdapterRefs refs(adapters.begin(), adapters.end());
  std::string text;
  for (const std::string& entry : records::format_cast_status_entries(refs)) {
    if (!text.empty()) {
      text += ", ";
    }
    text += entry;
  }
  return text;
}

namespace {

bool spawn_once(app::App& app, std::atomic<bool>& started, CastTaskBody body, std::string name) {
  bool expected = false;
  if (!started.compare_exchange_strong(expected, true)) {
    return false;
  }
  app.spawn(body(), std::move(name));
  return true;
}

}  // namespace

bool spawn_cast_event_loop(app::App& app, CastTaskBody body) {
  return spawn_once(app, app.states.cast.event_loop_started, std::move(body),
                    "run_cast_event_loop");
}

bool spawn_cast_bind_ip_watch(app::App& app, CastTaskBody body) {
  return spawn_once(app, app.states.cast.bind_ip_watch_started, std::move(body),
                    "watch_cast_bind_ip");
}

void shutdown_cast_on_exit(app::CastState& state) {
  StableDlnaFrontPtr front;
  {
    auto slot = state.stable_dlna.lock_or_abort();
    front = std::exchange(*slot, nullptr);
  }
  stop_stable_dlna(std::move(front));
  CastBackendPtr backend;
  {
    auto slot = state.backend.lock_or_abort();
    backend = std::exchange(*slot, nullptr);
  }
  if (backend) {
    if (auto stopped = backend->stop_cast_instances(3000); !stopped) {
      cast_log()->warn("[Cast] 退出时停止 cast 引擎未确认清理: {}", stopped.error());
    }
  }
  // The front's threads are process-wide, this one's and those of fronts stopped earlier: they
  // end within a second of their stop and are joined before the process ends.
  join_stable_dlna_threads(std::chrono::seconds(1));
}

namespace {

boost::asio::awaitable<commands::Answer> control_command(app::App* app,
                                                         CastControlRequest request) {
  auto task = cast_playback_control(app->states.cast, app->runtime.blocking(), std::move(request));
  auto done = co_await std::move(task);
  if (!done) {
    co_return std::unexpected(std::move(done.error()));
  }
  co_return json::Value(nullptr);
}

boost::asio::awaitable<commands::Answer> metadata_command(app::App* app,
                                                          std::uint64_t after_revision) {
  auto metadata = get_cast_metadata(app->states.cast, after_revision);
  if (!metadata) {
    co_return json::Value(nullptr);
  }
  co_return json::raw_json(json::to_compact(*metadata));
}

}  // namespace

void register_cast_commands(app::FeatureRegistration& site) {
  app::App* app = &site.app;
  site.commands.sync("get_cast_status", [app] { return get_cast_status(app->states.cast); });
  site.commands.sync("set_cast_muted",
                     [app](bool muted) { return set_cast_muted(app->states.cast, muted); });
  site.commands.async("get_cast_metadata", [app](std::uint64_t after_revision) {
    return metadata_command(app, after_revision);
  });
  site.commands.async("cast_playback_control",
                      [app](std::string token, records::CastProtocol protocol, std::string control,
                            std::optional<std::uint64_t> position_ms, std::optional<double> value,
                            std::optional<bool> muted) {
                        return control_command(app, {std::move(token), protocol, std::move(control),
                                                     position_ms, value, muted});
                      });
  site.lifecycle.add(app::Step::shutdown_cast_on_exit, [](app::App& a) -> app::StepOutcome {
    shutdown_cast_on_exit(a.states.cast);
    return {};
  });
  receiver::set_preempt_cast_playback([app] { preempt_cast_playback(app->states.cast); });
}

}  // namespace velmora::cast
