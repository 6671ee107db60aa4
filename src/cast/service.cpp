// Start, stop and the watch run as runtime tasks; the engine's own start and stop block and run
// on the blocking pool. No CastState lock is held across an await.
#include "cast/service.h"

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/await.h"
#include "cast/commands/cast_commands.h"
#include "cast/log.h"
#include "logging/logging.h"
#include "records/records/log_formatters.h"

namespace velmora::cast {

namespace {

constexpr std::uint16_t kFrontPort = 49183;
constexpr std::uint16_t kLibraryDlnaPort = 49190;

// Copies of the job share one box, so the engine goes where the job runs, whichever copy is
// destroyed last.
std::function<bool()> release_on_pool(CastBackendPtr backend) {
  auto box = std::make_shared<CastBackendPtr>(std::move(backend));
  return [box] {
    box->reset();
    return true;
  };
}

records::CastReceiverStatus failed_status(const std::string& bind_ip, const std::string& error) {
  records::CastReceiverStatus status;
  status.supported = true;
  status.enabled = true;
  status.phase = records::CastReceiverPhase::failed;
  status.bind_ip = bind_ip;
  status.error = error;
  return status;
}

template <class T>
void replace(app::PoisonMutex<T>& field, T value) {
  auto slot = field.lock_or_abort();
  *slot = std::move(value);
}

template <class T>
T take(app::PoisonMutex<T>& field) {
  auto slot = field.lock_or_abort();
  return std::exchange(*slot, T{});
}

boost::asio::awaitable<CastServiceOutcome> start_after_guard(const CastServiceDeps& deps) {
  app::CastState& state = *deps.state;
  if (running_backend(state)) {
    co_return CastServiceOutcome{};
  }
  auto bind_ip = co_await select_cast_bind_adapter(deps);
  if (!bind_ip) {
    co_return std::unexpected(std::move(bind_ip.error()));
  }
  const std::string device_name = cast_device_name(*bind_ip);
  deps.configure_gstreamer();
  auto data_dir = deps.app_data_dir();
  if (!data_dir) {
    co_return std::unexpected("读取应用数据目录失败: " + data_dir.error());
  }
  CastEngineConfig config;
  config.device_name = device_name;
  config.bind_ip = *bind_ip;
  config.identity_folder = *data_dir / "ambrelink";
  config.quality = *state.quality.lock_or_abort();
  config.frame_rate = *state.fps.lock_or_abort();
  config.dlna_enabled = true;
  config.airplay_enabled = true;
  auto made = deps.make_backend(config);
  if (!made) {
    deps.emit_status(failed_status(*bind_ip, made.error()));
    co_return std::unexpected("cast 接收端启动失败: " + made.error());
  }
  CastBackendPtr backend = std::move(*made);
  // A plain pointer: `backend` outlives the job, and no copy of the job keeps the engine alive.
  std::function<CastOutcome()> job = [engine = backend.get()] {
    return engine->start_cast_instances();
  };
  auto started = co_await base::run_blocking_caught(*deps.blocking, std::move(job));
  if (!started) {
    (void)co_await base::run_blocking_caught(*deps.blocking, release_on_pool(std::move(backend)));
    co_return std::unexpected("cast 引擎启动任务失败: " + started.error());
  }
  if (!*started) {
    replace(state.backend, CastBackendPtr{});
    // The failed engine is let go on the pool before the answer: its release blocks, and the
    // library's ports are free once the caller hears of the failure.
    (void)co_await base::run_blocking_caught(*deps.blocking, release_on_pool(std::move(backend)));
    deps.emit_status(failed_status(*bind_ip, started->error()));
    co_return std::unexpected("cast 接收端启动失败: " + started->error());
  }
  replace(state.backend, backend);
  replace(state.bind_ip, std::optional<std::string>(*bind_ip));
  {
    // Held across the start so that two starts cannot both make a front.
    auto front = state.stable_dlna.lock_or_abort();
    if (!*front) {
      StableDlnaConfig front_config;
      front_config.device_uuid = deps.identity_id(config.identity_folder);
      front_config.friendly_name = device_name;
      front_config.bind_ip = *bind_ip;
      front_config.http_port = kFrontPort;
      front_config.sdk_port = kLibraryDlnaPort;
      if (auto made = deps.start_front(front_config)) {
        *front = std::move(*made);
      } else {
        cast_log()->warn("[Cast] DLNA 稳定层启动失败: {}", made.error());
      }
    }
  }
  cast_log()->info("[Cast] AirPlay/DLNA 接收服务已启动 device={} bind={}"
                   "（组播发现只在绑定网段内生效；本机多网卡且手机在别的网段时搜不到，属已知边界）",
                   device_name, *bind_ip);
  records::CastReceiverStatus status = backend->cast_status();
  status.enabled = true;
  deps.emit_status(status);
  co_return CastServiceOutcome{};
}

}  // namespace

std::string cast_device_name(const std::string& bind_ip) {
  const auto dot = bind_ip.rfind('.');
  const std::string tail = dot == std::string::npos ? bind_ip : bind_ip.substr(dot + 1);
  return "Velmora投屏_" + tail + "(pc)";
}

boost::asio::awaitable<std::expected<std::string, std::string>>
select_cast_bind_adapter(const CastServiceDeps& deps) {
  auto listed = co_await base::run_blocking_caught(*deps.blocking, deps.list_adapters);
  if (!listed) {
    co_return std::unexpected("读取网络适配器失败: " + listed.error());
  }
  if (!*listed) {
    co_return std::unexpected("读取网络适配器失败: " + listed->error());
  }
  const records::AdapterRefs usable = records::filter_connected_adapters(**listed);
  if (cast_log()->should_log(spdlog::level::debug)) {
    std::vector<records::NetworkAdapterInfo> copies;
    for (const auto& adapter : usable) {
      copies.push_back(adapter.get());
    }
    cast_log()->debug("[Cast] 可用网卡: {}", describe_cast_adapters(copies));
  }
  std::optional<std::string> chosen;
  if (auto guard = deps.state->adapter_id.lock()) {
    chosen = **guard;
  }
  auto address_of = [](const records::NetworkAdapterInfo& adapter) {
    return adapter.ip;
  };
  std::string address;
  if (chosen) {
    for (const auto& adapter : usable) {
      if (adapter.get().id == *chosen) {
        address = address_of(adapter.get());
        break;
      }
    }
    if (address.empty()) {
      cast_log()->warn("[Cast] 指定的网卡不可用（id={}），回退自动选择", *chosen);
    }
  }
  if (address.empty()) {
    for (const auto& adapter : usable) {
      if (adapter.get().type == "wifi") {
        address = address_of(adapter.get());
        break;
      }
    }
  }
  if (address.empty() && !usable.empty()) {
    address = address_of(usable.front().get());
  }
  if (address.empty()) {
    co_return std::unexpected(std::string("未检测到可用的网络连接，AirPlay/DLNA 接收未启动"));
  }
  co_return address;
}

boost::asio::awaitable<CastServiceOutcome> start_cast_receiver(const CastServiceDeps& deps) {
  app::CastState& state = *deps.state;
  if (!state.enabled.load()) {
    cast_log()->info("[Cast] 用户已关闭 AirPlay/DLNA 接收，跳过启动");
    co_return CastServiceOutcome{};
  }
  bool expected = false;
  if (!state.starting.compare_exchange_strong(expected, true)) {
    co_return CastServiceOutcome{};
  }
  CastServiceOutcome result;
  try {
    result = co_await start_after_guard(deps);
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  }
  state.starting.store(false);
  deps.spawn_event_loop();
  deps.spawn_bind_ip_watch();
  co_return result;
}

boost::asio::awaitable<CastServiceOutcome> stop_cast_receiver(const CastServiceDeps& deps) {
  app::CastState& state = *deps.state;
  if (StableDlnaFrontPtr front = take(state.stable_dlna)) {
    stop_stable_dlna(std::move(front));
  }
  CastBackendPtr backend = take(state.backend);
  if (!backend) {
    co_return CastServiceOutcome{};
  }
  // The job lets the engine go there: a release that was not confirmed may block.
  auto box = std::make_shared<CastBackendPtr>(std::move(backend));
  std::function<CastOutcome()> job = [box] {
    CastOutcome outcome = (*box)->stop_cast_instances(15000);
    box->reset();
    return outcome;
  };
  auto stopped = co_await base::run_blocking_caught(*deps.blocking, std::move(job));
  if (!stopped) {
    co_return std::unexpected("cast 引擎停止任务失败: " + stopped.error());
  }
  if (*stopped) {
    cast_log()->info("[Cast] AirPlay/DLNA 接收服务已停止（清理已确认）");
  } else {
    cast_log()->warn("[Cast] cast 引擎停止未确认清理: {}", stopped->error());
  }
  deps.emit_status(idle_cast_receiver_status(state.enabled.load()));
  co_return CastServiceOutcome{};
}

boost::asio::awaitable<void> watch_cast_bind_ip(CastServiceDeps deps) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  int differing = 0;
  for (;;) {
    timer.expires_after(deps.watch_period);
    co_await timer.async_wait(boost::asio::use_awaitable);
    std::optional<std::string> bound = *deps.state->bind_ip.lock_or_abort();
    if (!bound) {
      continue;
    }
    auto now = co_await select_cast_bind_adapter(deps);
    if (!now) {
      continue;
    }
    if (*now == *bound) {
      differing = 0;
      continue;
    }
    if (++differing < 2) {
      continue;
    }
    differing = 0;
    cast_log()->info("[Cast] 绑定 IP 已从 {} 变为 {}，重启 cast 接收服务", *bound, *now);
    (void)co_await stop_cast_receiver(deps);
    if (auto started = co_await start_cast_receiver(deps); !started) {
      cast_log()->warn("[Cast] 网络变化后重启 cast 服务失败: {}", started.error());
    }
  }
}

records::CastReceiverStatus idle_cast_receiver_status(bool enabled) {
  records::CastReceiverStatus status;
  status.supported = true;
  status.enabled = enabled;
  return status;
}

}  // namespace velmora::cast
