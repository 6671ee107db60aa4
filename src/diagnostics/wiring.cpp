// The application's side of the diagnostics: contexts, states and the follow-up threads.
#include "diagnostics/wiring.h"

#include <mutex>
#include <thread>

#include "diagnostics/crash_handler.h"
#include "diagnostics/panic_hook.h"
#include "diagnostics/runtime_state.h"
#include "diagnostics/startup_records.h"
#include "logging/logging.h"

namespace velmora::diagnostics {

namespace {

std::mutex g_surface_mutex;
std::shared_ptr<window_surface::WindowSurface> g_surface;  // guarded by g_surface_mutex

boost::asio::awaitable<void> start_receiver_on_open(app::App& app) {
  auto started = co_await app.neighbours.start_receiver(app, app.states.receiver.shared);
  if (!started) {
    logging::get("velmoracast_desktop")
        ->warn("[Pontiro Receiver] auto start on window open failed: {}", started.error());
  }
}

}  // namespace

ReceiverWindowDeps receiver_window_deps(app::App& app) {
  std::shared_ptr<window_surface::WindowSurface> surface;
  {
    std::lock_guard lock(g_surface_mutex);
    surface = g_surface;
  }
  ReceiverWindowDeps deps;
  deps.shell = &app.shell;
  deps.surface = surface.get();
  app::App* a = &app;
  deps.receiver_running = [a] {
    auto guard = a->states.receiver.shared->lock_or_abort();
    return guard->session != nullptr;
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
  // The surface lives in the process-wide slot, so the thread needs no reference of its own.
  deps.run_later = [a](std::chrono::milliseconds delay, std::function<void()> fn) {
    std::thread([a, delay, fn = std::move(fn)]() mutable {
      std::this_thread::sleep_for(delay);
      a->post_to_main(std::move(fn));
    }).detach();
  };
  return deps;
}

void bind_diagnostics(app::Neighbours& n, std::shared_ptr<window_surface::WindowSurface> surface) {
  {
    std::lock_guard lock(g_surface_mutex);
    g_surface = std::move(surface);
  }
  n.detect_previous_abnormal_exit = [](app::App&) {
    detect_previous_abnormal_exit(default_context());
  };
  n.install_panic_hook = [](app::App&) {
    install_panic_hook(default_context());
  };
  n.install_crash_handler = [](app::App&) {
    install_crash_handler(default_context());
  };
  n.write_runtime_state = [](app::App&, const std::string& status, const std::string& reason) {
    write_runtime_state(default_context(), status, reason);
  };
  n.write_debug_session_summary = [](app::App&) {
    (void)write_debug_session_summary(default_context());
  };
  n.log_debug_startup_summary = [](app::App&) {
    log_debug_startup_summary(default_context());
  };
  n.mark_clean_exit = [](app::App&, const std::string& reason) {
    mark_clean_exit(default_context(), reason);
  };
  n.show_phone_receiver_window = [](app::App& app, bool user_requested) -> app::Outcome {
    auto deps = receiver_window_deps(app);
    if (deps.surface == nullptr) {
      return std::unexpected(std::string(kReceiverWindowMissing));
    }
    return show_phone_receiver_window(deps, user_requested);
  };
}

}  // namespace velmora::diagnostics
