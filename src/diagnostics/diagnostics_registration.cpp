// The application's side of the diagnostics: commands, steps, the receiver window service and
// the receiver window's follow-up timers.
#include "diagnostics/diagnostics_registration.h"

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/await.h"
#include "diagnostics/crash_handler.h"
#include "diagnostics/debug_diagnostics.h"
#include "diagnostics/debug_settings.h"
#include "diagnostics/panic_hook.h"
#include "diagnostics/runtime_state.h"
#include "diagnostics/startup_records.h"
#include "logging/logging.h"

namespace velmora::diagnostics {

namespace {

using Shared = std::shared_ptr<const DiagnosticsDeps>;

boost::asio::awaitable<void> start_receiver_on_open(app::App& app) {
  auto start = app.services.phone_receiver->start_receiver(app, app.states.receiver.shared);
  auto started = co_await std::move(start);
  if (!started) {
    logging::get("velmoracast_desktop")
        ->warn("[Pontiro Receiver] auto start on window open failed: {}", started.error());
  }
}

// Runs a receiver-window operation over the window's current dependencies; without a window
// surface there is no window to style.
template <class F>
auto with_window(app::App& app, const Shared& deps, F fn) -> decltype(fn(ReceiverWindowDeps{})) {
  if (deps->surface == nullptr) {
    return std::unexpected(std::string(kReceiverWindowMissing));
  }
  return fn(receiver_window_deps(app, deps->surface.get()));
}

class ReceiverWindow final : public app::ReceiverWindowService {
public:
  explicit ReceiverWindow(Shared deps) : deps_(std::move(deps)) {}

  app::Outcome show_phone_receiver_window(app::App& app, bool user_requested) override {
    return with_window(app, deps_, [&](const ReceiverWindowDeps& window) {
      return diagnostics::show_phone_receiver_window(window, user_requested);
    });
  }

private:
  Shared deps_;
};

boost::asio::awaitable<app::Outcome> create_phone_receiver_window(app::App* app) {
  std::function<app::Outcome()> work = [app] {
    return app->services.receiver_window->show_phone_receiver_window(*app, true);
  };
  base::Poster post = [app](std::function<void()> fn) {
    app->post_to_main(std::move(fn));
  };
  auto task = base::run_via<app::Outcome>(std::move(post), std::move(work));
  co_return co_await std::move(task);
}

void register_commands(commands::CommandRegistry& registry, app::App& app, const Shared& deps) {
  registry.sync("get_abnormal_exit_report",
                [deps] { return get_abnormal_exit_report(deps->context); });
  registry.sync("clear_abnormal_exit_report",
                [deps] { return clear_abnormal_exit_report(deps->context); });
  registry.sync("get_debug_diagnostics", [deps] { return get_debug_diagnostics(deps->context); });
  registry.sync("set_runtime_debug_enabled", [deps](bool enabled, bool sender_verbose_logs) {
    return set_runtime_debug_enabled(deps->context, enabled, sender_verbose_logs);
  });

  app::App* a = &app;
  registry.sync("apply_receiver_window_shape", [a, deps](std::int32_t radius) {
    return with_window(*a, deps, [&](const ReceiverWindowDeps& window) {
      return apply_receiver_window_shape(window, radius);
    });
  });
  registry.sync("apply_receiver_window_chrome", [a, deps](bool show_keys) {
    return with_window(*a, deps, [&](const ReceiverWindowDeps& window) {
      return apply_receiver_window_chrome(window, show_keys);
    });
  });
  registry.sync("apply_receiver_window_orientation",
                [a, deps](bool landscape, std::optional<double> aspect) {
                  return with_window(*a, deps, [&](const ReceiverWindowDeps& window) {
                    return apply_receiver_window_orientation(window, landscape, aspect);
                  });
                });
  registry.sync("apply_receiver_vertical_fullscreen",
                [a, deps](bool fullscreen, std::optional<double> aspect) {
                  return with_window(*a, deps, [&](const ReceiverWindowDeps& window) {
                    return apply_receiver_vertical_fullscreen(window, fullscreen, aspect);
                  });
                });
  registry.sync("apply_receiver_window_always_on_top", [a, deps](bool enabled) {
    return with_window(*a, deps, [&](const ReceiverWindowDeps& window) {
      return apply_receiver_window_always_on_top(window, enabled);
    });
  });
  registry.sync("set_receiver_fullscreen", [a, deps](bool fullscreen) {
    return with_window(*a, deps, [&](const ReceiverWindowDeps& window) {
      return set_receiver_fullscreen(window, fullscreen);
    });
  });
  registry.sync("get_receiver_window_state", [a, deps] {
    return with_window(*a, deps, [](const ReceiverWindowDeps& window) {
      return get_receiver_window_state(window);
    });
  });
  registry.async("create_phone_receiver_window", [a] { return create_phone_receiver_window(a); });
}

void add_steps(app::Lifecycle& lifecycle, const Shared& deps) {
  using app::Step;
  auto step = [deps](void (*body)(const Context&)) {
    return [deps, body](app::App&) -> app::StepOutcome {
      body(deps->context);
      return {};
    };
  };
  auto record = [deps](const char* reason) {
    return [deps, reason](app::App&) -> app::StepOutcome {
      mark_clean_exit(deps->context, reason);
      return {};
    };
  };
  lifecycle.add(Step::detect_previous_abnormal_exit, step(detect_previous_abnormal_exit));
  lifecycle.add(Step::install_panic_hook, step(install_panic_hook));
  lifecycle.add(Step::install_crash_handler, step(install_crash_handler));
  lifecycle.add(Step::record_startup, [deps](app::App&) -> app::StepOutcome {
    write_runtime_state(deps->context, "running", "application_startup");
    return {};
  });
  lifecycle.add(Step::write_debug_session_summary, [deps](app::App&) -> app::StepOutcome {
    (void)write_debug_session_summary(deps->context);  // its outcome is not examined
    return {};
  });
  lifecycle.add(Step::log_debug_startup_summary, step(log_debug_startup_summary));
  lifecycle.add(Step::record_exit_requested, record("application_exit_requested"));
  lifecycle.add(Step::record_exit, record("application_exit"));
  lifecycle.add(Step::record_tray_quit, record("tray_quit"));
}

}  // namespace

ReceiverWindowDeps receiver_window_deps(app::App& app, window_surface::WindowSurface* surface) {
  ReceiverWindowDeps deps;
  deps.shell = &app.shell;
  deps.surface = surface;
  app::App* a = &app;
  deps.receiver_running = [a] {
    auto guard = a->states.receiver.shared->lock_or_abort();
    return guard->running;
  };
  deps.start_receiver_in_background = [a] {
    a->spawn(start_receiver_on_open(*a), "start_receiver_on_window_open");
  };
  deps.cast_mute_hook = [a]() -> std::function<void(bool)> {
    app::CastCloseNotification hook;
    {
      auto guard = a->states.cast.close_notification.lock_or_abort();
      hook = *guard;
    }
    if (!hook || !*hook) {
      return {};
    }
    return [hook](bool muted) {
      (*hook)(muted);
    };
  };
  // The surface is kept by the registration for the process's life.
  deps.run_later = [a](std::chrono::milliseconds delay, std::function<void()> fn) {
    auto timer = std::make_shared<boost::asio::steady_timer>(a->runtime.io(), delay);
    timer->async_wait([a, timer, fn = std::move(fn)](const boost::system::error_code& ec) mutable {
      if (!ec) {
        a->post_to_main(std::move(fn));
      }
    });
  };
  return deps;
}

void register_diagnostics(app::FeatureRegistration& site, DiagnosticsDeps deps) {
  auto shared = std::make_shared<const DiagnosticsDeps>(std::move(deps));
  register_commands(site.commands, site.app, shared);
  add_steps(site.lifecycle, shared);
  site.services.receiver_window = std::make_shared<ReceiverWindow>(shared);
}

}  // namespace velmora::diagnostics
