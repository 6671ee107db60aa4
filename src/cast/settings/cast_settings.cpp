// Locks of CastState are held only to read or store one field, never across an await.
#include "cast/settings/cast_settings.h"

#include <utility>

#include "app/backend.h"
#include "cast/log.h"
#include "cast/service_registration.h"
#include "devices/service_advert.h"
#include "logging/logging.h"

namespace velmora::cast {

namespace {

constexpr std::string_view kUnchanged = "（未变化，跳过重启）";

bool engine_runs(app::CastState& state) {
  auto slot = state.backend.lock_or_abort();
  return *slot != nullptr;
}

// A stop and a start when an engine runs; a stopped receiver takes the setting at its next start.
boost::asio::awaitable<SettingsOutcome> restart_if_running(const CastSettingsDeps& deps) {
  if (!engine_runs(*deps.state)) {
    co_return SettingsOutcome{};
  }
  SettingsOutcome stopped = co_await deps.stop_cast();
  if (!stopped) {
    co_return stopped;
  }
  SettingsOutcome started = co_await deps.start_cast();
  co_return started;
}

}  // namespace

std::string normalise_mirror_quality(std::string_view resolution) {
  if (resolution == "720p" || resolution == "1080p" || resolution == "4k" || resolution == "4K") {
    return std::string(resolution);
  }
  return "1080p";
}

std::uint32_t normalise_mirror_fps(std::uint32_t fps) {
  return fps >= 60 ? 60 : 30;
}

boost::asio::awaitable<SettingsOutcome>
set_cast_network_adapter(CastSettingsDeps deps, std::optional<std::string> adapter_id) {
  bool unchanged = false;
  {
    auto slot = deps.state->adapter_id.lock_or_abort();
    unchanged = *slot == adapter_id;
    *slot = adapter_id;
  }
  cast_log()->info("[Cast] 用户指定投屏网卡: {}{}", adapter_id ? *adapter_id : "自动（Wi-Fi 优先）",
                   unchanged ? kUnchanged : "");
  if (unchanged) {
    co_return SettingsOutcome{};
  }
  SettingsOutcome outcome = co_await restart_if_running(deps);
  co_return outcome;
}

boost::asio::awaitable<SettingsOutcome> set_cast_receiver_enabled(CastSettingsDeps deps,
                                                                  bool enabled) {
  deps.state->enabled.store(enabled);
  // The start and the stop return at once when there is nothing to do.
  if (enabled) {
    SettingsOutcome started = co_await deps.start_cast();
    co_return started;
  }
  SettingsOutcome stopped = co_await deps.stop_cast();
  co_return stopped;
}

boost::asio::awaitable<SettingsOutcome>
set_cast_mirror_quality(CastSettingsDeps deps, std::string resolution, std::uint32_t fps) {
  const std::string quality = normalise_mirror_quality(resolution);
  const std::uint32_t rate = normalise_mirror_fps(fps);
  bool unchanged = false;
  {
    // Quality before frame rate, both held while comparing and storing.
    auto stored_quality = deps.state->quality.lock_or_abort();
    auto stored_fps = deps.state->fps.lock_or_abort();
    unchanged = *stored_quality == quality && *stored_fps == rate;
    *stored_quality = quality;
    *stored_fps = rate;
  }
  cast_log()->info("[Cast] 用户设置 AirPlay 镜像质量: {} @ {}fps{}", quality, rate,
                   unchanged ? kUnchanged : "");
  if (unchanged) {
    co_return SettingsOutcome{};
  }
  SettingsOutcome outcome = co_await restart_if_running(deps);
  co_return outcome;
}

boost::asio::awaitable<SettingsOutcome> restart_discovery_service(CastSettingsDeps deps) {
  if (deps.phone_receiver_running()) {
    co_await deps.restart_phone_receiver();
  } else {
    SettingsOutcome started = co_await deps.start_phone_receiver();
    if (!started) {
      logging::get("velmoracast_desktop::receiver::commands")
          ->warn("[Pontiro Receiver] restart (cold start) failed: {}", started.error());
    }
  }
  co_await deps.reregister_service();
  SettingsOutcome outcome = co_await restart_if_running(deps);
  co_return outcome;
}

void register_cast_settings_commands(commands::CommandRegistry& registry, CastSettingsDeps deps) {
  registry.async("set_cast_network_adapter", [deps](std::optional<std::string> adapter_id) {
    return set_cast_network_adapter(deps, std::move(adapter_id));
  });
  registry.async("set_cast_receiver_enabled",
                 [deps](bool enabled) { return set_cast_receiver_enabled(deps, enabled); });
  registry.async("set_cast_mirror_quality", [deps](std::string resolution, std::uint32_t fps) {
    return set_cast_mirror_quality(deps, std::move(resolution), fps);
  });
  registry.async("restart_discovery_service", [deps] { return restart_discovery_service(deps); });
}

namespace {

boost::asio::awaitable<SettingsOutcome> run_cast_service(bool start) {
  auto runtime = cast_receiver_runtime();
  if (!runtime) {
    co_return std::unexpected(std::string("cast receiver is not available yet"));
  }
  auto task = start ? runtime->start() : runtime->stop();
  SettingsOutcome outcome = co_await std::move(task);
  co_return outcome;
}

}  // namespace

void register_cast_settings(app::FeatureRegistration& site) {
  app::App* app = &site.app;
  CastSettingsDeps deps;
  deps.state = &app->states.cast;
  deps.start_cast = [] {
    return run_cast_service(true);
  };
  deps.stop_cast = [] {
    return run_cast_service(false);
  };
  deps.phone_receiver_running = [app] {
    auto guard = app->states.receiver.shared->lock_or_abort();
    return guard->running;
  };
  deps.restart_phone_receiver = [app] {
    return app->services.phone_receiver->restart_receiver(*app, app->states.receiver.shared);
  };
  deps.start_phone_receiver = [app] {
    return app->services.phone_receiver->start_receiver(*app, app->states.receiver.shared);
  };
  deps.reregister_service =
      [service = devices::default_maker_service_deps(app->states, app->runtime.blocking())] {
        return devices::maker_service_force_reregister(service);
      };
  register_cast_settings_commands(site.commands, std::move(deps));
}

}  // namespace velmora::cast
