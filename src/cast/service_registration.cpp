// The service object owns the deps its tasks read, and lives in the application's services
// until the runtime has stopped.
#include "cast/service_registration.h"

#include <mutex>

#include "app/app.h"
#include "app/receiver_window_flags.h"
#include "cast/commands/cast_commands.h"
#include "cast/event_loop.h"
#include "cast/identity.h"
#include "cast/log.h"
#include "cast/surface.h"
#include "devices/network_adapters.h"
#include "gst_runtime/startup.h"
#include "ipc/ipc.h"
#include "logging/logging.h"
#include "platform/host_query/network_query.h"
#include "platform/shell/shell.h"
#include "records/app_paths.h"
#include "records/json/record.h"

namespace velmora::cast {

namespace {

std::mutex& overrides_mutex() {
  static std::mutex mutex;
  return mutex;
}

CastServiceTestOverrides& overrides() {
  static CastServiceTestOverrides value;
  return value;
}

std::mutex& runtime_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<CastReceiverRuntime>& registered_runtime() {
  static std::shared_ptr<CastReceiverRuntime> runtime;
  return runtime;
}

void emit_status(const records::CastReceiverStatus& status) {
  ipc::emit("cast-receiver-status", status);
}

// Brings the receiver window back for a new cast, on the main thread: a user's earlier close
// does not keep it away.
void show_receiver_window_for_cast(app::App& app, bool keep_visible_window) {
  app.post_to_main([&app, keep_visible_window] {
    app::receiver_hidden_by_user.store(false);
    const bool visible = app.shell.window_exists(shell::kPhoneReceiverWindow) &&
                         app.shell.is_visible(shell::kPhoneReceiverWindow).value_or(false);
    if (!(visible && keep_visible_window)) {
      if (auto shown = app.services.receiver_window->show_phone_receiver_window(app, false);
          !shown) {
        cast_log()->error("[Cast] 打开接收窗失败: {}", shown.error());
        return;
      }
    }
    app.services.phone_receiver->hide_receiver_video_surface(app.states.receiver.shared);
  });
  // The user closing the window while the cast shows ends the cast.
  auto close = std::make_shared<std::function<void(bool)>>([&app](bool user_closed) {
    if (user_closed) {
      preempt_cast_playback(app.states.cast);
    }
  });
  *app.states.cast.close_notification.lock_or_abort() = std::move(close);
}

class CastReceiver final : public app::CastReceiverService, public CastReceiverRuntime {
public:
  CastReceiver(app::App& app, CastServiceDeps deps, CastEventLoopDeps loop)
      : app_(app), deps_(std::move(deps)), loop_(std::move(loop)) {
    deps_.spawn_event_loop = [this] {
      spawn_cast_event_loop(app_);
    };
    deps_.spawn_bind_ip_watch = [this] {
      spawn_cast_bind_ip_watch(app_, [this] { return watch_cast_bind_ip(deps_); });
    };
    loop_.show_receiver_window = [this](bool keep) {
      show_receiver_window_for_cast(app_, keep);
    };
    loop_.hide_cast_surface = [this] {
      hide_cast_surface(app_);
    };
  }

  void spawn_cast_event_loop(app::App& app) override {
    cast::spawn_cast_event_loop(app, [this] { return run_cast_event_loop(loop_); });
  }

  boost::asio::awaitable<app::Outcome> start_cast_receiver(app::App&) override { return start(); }

  // The cast has left the window: closing it no longer ends a playback, and a press on the
  // picture is forgotten.
  void hide_cast_surface(app::App& app) override {
    *app.states.cast.close_notification.lock_or_abort() = nullptr;
    hide_cast_surface_window(app);
  }

  boost::asio::awaitable<CastServiceOutcome> start() override {
    return cast::start_cast_receiver(deps_);
  }

  boost::asio::awaitable<CastServiceOutcome> stop() override {
    return cast::stop_cast_receiver(deps_);
  }

private:
  app::App& app_;
  CastServiceDeps deps_;
  CastEventLoopDeps loop_;
};

}  // namespace

void set_cast_service_test_overrides(CastServiceTestOverrides value) {
  std::lock_guard lock(overrides_mutex());
  overrides() = std::move(value);
}

std::shared_ptr<CastReceiverRuntime> cast_receiver_runtime() {
  std::lock_guard lock(runtime_mutex());
  return registered_runtime();
}

void register_cast_service(app::FeatureRegistration& site, CastBackendFactory make_backend) {
  app::App& app = site.app;
  CastServiceTestOverrides test;
  {
    std::lock_guard lock(overrides_mutex());
    test = overrides();
  }
  CastServiceDeps deps;
  deps.state = &app.states.cast;
  deps.blocking = &app.runtime.blocking();
  deps.list_adapters = test.list_adapters ? test.list_adapters : [] {
    return devices::list_network_adapters(host_query::network());
  };
  deps.app_data_dir = [] {
    return paths::app_data_dir();
  };
  deps.configure_gstreamer = [] {
    (void)gst::configure_gstreamer_runtime();
  };
  deps.make_backend =
      test.wrap_backend ? test.wrap_backend(std::move(make_backend)) : std::move(make_backend);
  deps.start_front = [](const StableDlnaConfig& config) {
    return start_stable_dlna(config);
  };
  deps.identity_id = [](const std::filesystem::path& folder) {
    return receiver_identity_id(folder);
  };
  deps.emit_status = emit_status;
  if (test.watch_period) {
    deps.watch_period = *test.watch_period;
  }
  CastEventLoopDeps loop;
  loop.state = &app.states.cast;
  loop.emit_status = emit_status;
  app::App* a = &app;
  loop.stop_phone_receiver = [a] {
    a->services.phone_receiver->schedule_receiver_stop(a->states.receiver.shared);
  };
  auto receiver = std::make_shared<CastReceiver>(app, std::move(deps), std::move(loop));
  site.services.cast_receiver = receiver;
  site.commands.sync("focus_cast_webview", [a] { return focus_cast_webview(a->shell); });
  {
    std::lock_guard lock(runtime_mutex());
    registered_runtime() = receiver;
  }
}

}  // namespace velmora::cast
