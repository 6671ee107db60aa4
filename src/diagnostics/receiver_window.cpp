// The phone receiver window's creation, fitting, styling and topmost handling.
#include "diagnostics/receiver_window.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "app/receiver_window_flags.h"
#include "logging/logging.h"

namespace velmora::diagnostics {

namespace {

constexpr const char* kLabel = shell::kPhoneReceiverWindow;

std::atomic<bool> g_keys_shown{false};
std::atomic<bool> g_landscape{false};
std::mutex g_ratio_mutex;
std::optional<double> g_ratio;  // guarded by g_ratio_mutex

logging::LoggerPtr logger() {
  return logging::get("velmoracast_desktop");
}

bool fullscreen_now(const ReceiverWindowDeps& deps) {
  auto on = deps.shell->is_fullscreen(kLabel);
  return on && *on;  // a failed query counts as not fullscreen
}

bool visible_now(const ReceiverWindowDeps& deps) {
  auto on = deps.shell->is_visible(kLabel);
  return !on || *on;  // a failed query counts as visible
}

Outcome missing() {
  return std::unexpected(std::string(kReceiverWindowMissing));
}

void mark_if_handle(const ReceiverWindowDeps& deps, bool fullscreen) {
  if (auto handle = deps.surface->native_handle(kLabel)) {
    mark_receiver_taskbar_fullscreen(deps, *handle, fullscreen);
  }
}

Outcome create_window(const ReceiverWindowDeps& deps) {
  g_keys_shown = false;
  g_landscape = false;
  app::receiver_vertical_fullscreen = false;

  LogicalSize inner = new_window_inner_size(receiver_monitor_metrics(deps));
  shell::WindowOptions options;
  options.label = kLabel;
  options.route = "/phone-receiver";
  options.title = "手机投屏到电脑";
  options.size = {static_cast<int>(inner.width), static_cast<int>(inner.height)};
  options.min_size = shell::Size{kMinInnerWidth, kMinInnerHeight};
  options.resizable = true;
  options.center = true;
  if (auto created = deps.shell->create_window(options); !created) {
    return std::unexpected(created.error());
  }
  (void)deps.surface->set_background(kLabel, {26, 26, 33, 255});
  reapply_receiver_always_on_top(deps);

  MonitorMetrics m = receiver_monitor_metrics(deps);
  if (auto outer = deps.surface->outer_size(kLabel)) {
    (void)deps.shell->set_position(kLabel, {new_window_x(m, outer->width), new_window_y(m)});
  }
  (void)deps.shell->show(kLabel);
  (void)deps.shell->set_focus(kLabel);
  return {};
}

Outcome bring_back(const ReceiverWindowDeps& deps) {
  (void)deps.shell->unminimize(kLabel);
  (void)deps.shell->show(kLabel);
  (void)deps.shell->set_focus(kLabel);
  reapply_receiver_always_on_top(deps);
  if (app::receiver_vertical_fullscreen || fullscreen_now(deps)) {
    mark_if_handle(deps, true);
  }
  if (deps.restore_receiver_mute) {
    deps.restore_receiver_mute();
  }
  if (app::cast_close_signalled.exchange(false) && deps.cast_mute_hook) {
    if (auto hook = deps.cast_mute_hook()) {
      hook(false);  // called after the cast state's lock was released
    }
  }
  deps.shell->emit_to(kLabel, "receiver-window-shown", nullptr);
  return {};
}

}  // namespace

MonitorMetrics receiver_monitor_metrics(const ReceiverWindowDeps& deps) {
  std::optional<window_surface::Monitor> monitor;
  if (deps.shell->window_exists(kLabel)) {
    monitor = deps.surface->current_monitor(kLabel);
  }
  if (!monitor) {
    monitor = deps.surface->primary_monitor();
  }
  if (!monitor) {
    return monitor_metrics_from(std::nullopt);
  }
  return monitor_metrics_from(
      PhysicalMonitor{monitor->x, monitor->y, monitor->width, monitor->height, monitor->work_x,
                      monitor->work_y, monitor->work_width, monitor->work_height, monitor->scale});
}

Outcome show_phone_receiver_window(const ReceiverWindowDeps& deps, bool user_requested) {
  if (deps.receiver_running && !deps.receiver_running() && deps.start_receiver_in_background) {
    deps.start_receiver_in_background();
  }
  if (user_requested) {
    app::receiver_hidden_by_user = false;
  } else if (app::receiver_hidden_by_user) {
    logger()->info(
        "[Pontiro Receiver] receiver window auto-open skipped: user hid it (session stays alive)");
    return {};
  }
  if (!deps.shell->window_exists(kLabel)) {
    return create_window(deps);
  }
  return bring_back(deps);
}

void reapply_receiver_always_on_top(const ReceiverWindowDeps& deps) {
  if (!app::receiver_always_on_top) {
    return;
  }
  set_receiver_window_topmost(deps);
  if (deps.run_later) {
    deps.run_later(std::chrono::milliseconds(150), [deps] {
      if (app::receiver_always_on_top && deps.shell->window_exists(kLabel)) {
        set_receiver_window_topmost(deps);
      }
    });
  }
}

void set_receiver_window_topmost(const ReceiverWindowDeps& deps) {
  if (auto raised = deps.surface->raise_topmost(kLabel); !raised) {
    logger()->warn("[Pontiro Receiver] SetWindowPos(HWND_TOPMOST) failed on receiver window");
  }
  // The receiver's video surface is drawn inside the window's own X11 tree, so it follows.
}

void log_receiver_topmost_state(const ReceiverWindowDeps& deps, const std::string& stage) {
  auto handle = deps.surface->native_handle(kLabel);
  if (!handle) {
    return;
  }
  auto log = logger();
  if (!log->should_log(spdlog::level::info)) {
    return;
  }
  auto topmost = deps.surface->is_topmost(kLabel);
  bool on = topmost && *topmost;
  // The extended-style word as the Windows form reads: 0x8 is the topmost bit.
  std::uint32_t ex_style = on ? 0x8u : 0u;
  char text[64];
  std::snprintf(text, sizeof(text), " ex_style=0x%08x hwnd=0x%llx", ex_style,
                static_cast<unsigned long long>(*handle));
  log->info("[Pontiro Receiver] always-on-top {}: topmost={}{}", stage, on ? "true" : "false",
            text);
}

void mark_receiver_taskbar_fullscreen(const ReceiverWindowDeps& deps,
                                      std::uint64_t handle,
                                      bool fullscreen) {
  deps.surface->mark_taskbar_fullscreen(handle, fullscreen);
}

Outcome apply_receiver_window_always_on_top(const ReceiverWindowDeps& deps, bool enabled) {
  if (!deps.shell->window_exists(kLabel)) {
    return missing();
  }
  log_receiver_topmost_state(deps, "before click");
  if (auto set = deps.shell->set_always_on_top(kLabel, enabled); !set) {
    return std::unexpected(set.error());
  }
  if (enabled) {
    set_receiver_window_topmost(deps);
  }
  app::receiver_always_on_top = enabled;
  log_receiver_topmost_state(deps, "just after click");
  if (deps.run_later) {
    deps.run_later(std::chrono::milliseconds(600), [deps] {
      if (deps.shell->window_exists(kLabel)) {
        log_receiver_topmost_state(deps, "recheck 600ms later");
      }
    });
  }
  return {};
}

Outcome apply_receiver_window_shape(const ReceiverWindowDeps& deps, std::int32_t radius) {
  if (!deps.shell->window_exists(kLabel)) {
    return missing();
  }
  if (auto handle = deps.surface->native_handle(kLabel); !handle) {
    return std::unexpected(handle.error());
  }
  if (radius <= 0) {
    if (auto cleared = deps.surface->set_rounded_shape(kLabel, 0, 0, 0); !cleared) {
      return std::unexpected("failed to shape receiver window: " + cleared.error());
    }
    return {};
  }
  auto inner = deps.shell->inner_size(kLabel);
  if (!inner) {
    return std::unexpected(inner.error());
  }
  // The X11 shape is relative to the client area, which is the whole GDK window.
  if (auto shaped = deps.surface->set_rounded_shape(kLabel, inner->width, inner->height, radius);
      !shaped) {
    return std::unexpected("failed to shape receiver window: " + shaped.error());
  }
  return {};
}

Outcome apply_receiver_window_chrome(const ReceiverWindowDeps& deps, bool show_keys) {
  if (!deps.shell->window_exists(kLabel)) {
    return missing();
  }
  if (fullscreen_now(deps)) {
    return {};
  }
  bool old = g_keys_shown.exchange(show_keys);
  if (old == show_keys || app::receiver_vertical_fullscreen) {
    return {};
  }
  auto scale_query = deps.shell->scale_factor(kLabel);
  double scale = scale_query && *scale_query > 0 ? *scale_query : 1.0;
  auto inner = deps.shell->inner_size(kLabel);
  if (!inner) {
    return std::unexpected(inner.error());
  }
  auto position = deps.shell->outer_position(kLabel);
  if (!position) {
    return std::unexpected(position.error());
  }
  double width = inner->width / scale;
  double height = inner->height / scale + (show_keys ? 30 : 13) - (old ? 30 : 13);
  if (auto resized = deps.shell->set_size(kLabel, {static_cast<int>(round_half_away(width)),
                                                   static_cast<int>(round_half_away(height))});
      !resized) {
    return std::unexpected(resized.error());
  }
  (void)deps.shell->set_position(kLabel, *position);
  return {};
}

void store_receiver_window_ratio(std::optional<double> aspect) {
  if (!is_storable_ratio(aspect)) {
    return;
  }
  std::lock_guard lock(g_ratio_mutex);
  g_ratio = aspect;
}

std::optional<double> stored_receiver_window_ratio() {
  std::lock_guard lock(g_ratio_mutex);
  return g_ratio;
}

Outcome fit_receiver_window_to_orientation(const ReceiverWindowDeps& deps,
                                           bool vertical,
                                           bool landscape,
                                           bool keys_shown) {
  LogicalSize target = fit_inner_size(receiver_monitor_metrics(deps), vertical, landscape,
                                      keys_shown, stored_receiver_window_ratio());
  auto old_size = deps.surface->outer_size(kLabel);
  if (!old_size) {
    return std::unexpected(old_size.error());
  }
  auto old_pos = deps.shell->outer_position(kLabel);
  if (!old_pos) {
    return std::unexpected(old_pos.error());
  }
  if (auto resized = deps.shell->set_size(
          kLabel, {static_cast<int>(target.width), static_cast<int>(target.height)});
      !resized) {
    return std::unexpected(resized.error());
  }
  auto new_size = deps.surface->outer_size(kLabel);
  if (!new_size) {
    return std::unexpected(new_size.error());
  }
  shell::Position position;
  if (vertical) {
    MonitorMetrics m = receiver_monitor_metrics(deps);
    position.x = saturate_i32(
        static_cast<double>(m.monitor_x) +
        static_cast<double>(round_half_away((m.monitor_width * m.scale - new_size->width) * 0.5)));
    position.y = m.monitor_y;
  } else {
    position.x = keep_centre(old_pos->x, old_size->width, new_size->width);
    position.y = keep_centre(old_pos->y, old_size->height, new_size->height);
  }
  if (auto moved = deps.shell->set_position(kLabel, position); !moved) {
    return std::unexpected(moved.error());
  }
  return {};
}

Outcome apply_receiver_window_orientation(const ReceiverWindowDeps& deps,
                                          bool landscape,
                                          std::optional<double> aspect) {
  if (!deps.shell->window_exists(kLabel)) {
    return missing();
  }
  if (fullscreen_now(deps)) {
    return {};
  }
  store_receiver_window_ratio(aspect);
  g_landscape = landscape;
  return fit_receiver_window_to_orientation(deps, app::receiver_vertical_fullscreen, landscape,
                                            g_keys_shown);
}

Outcome apply_receiver_vertical_fullscreen(const ReceiverWindowDeps& deps,
                                           bool fullscreen,
                                           std::optional<double> aspect) {
  if (!deps.shell->window_exists(kLabel)) {
    return missing();
  }
  if (fullscreen_now(deps)) {
    return {};
  }
  store_receiver_window_ratio(aspect);
  app::receiver_vertical_fullscreen = fullscreen;
  if (auto fitted = fit_receiver_window_to_orientation(deps, fullscreen, g_landscape, g_keys_shown);
      !fitted) {
    return fitted;
  }
  if (visible_now(deps)) {
    mark_if_handle(deps, fullscreen);
  }
  return {};
}

Outcome set_receiver_fullscreen(const ReceiverWindowDeps& deps, bool fullscreen) {
  if (!deps.shell->window_exists(kLabel)) {
    return missing();
  }
  if (auto set = deps.shell->set_fullscreen(kLabel, fullscreen); !set) {
    return std::unexpected(set.error());
  }
  reapply_receiver_always_on_top(deps);
  if (visible_now(deps)) {
    mark_if_handle(deps, fullscreen);
  }
  return {};
}

std::expected<records::ReceiverWindowState, std::string>
get_receiver_window_state(const ReceiverWindowDeps& deps) {
  if (!deps.shell->window_exists(kLabel)) {
    return std::unexpected(std::string(kReceiverWindowMissing));
  }
  return records::ReceiverWindowState{fullscreen_now(deps),
                                      app::receiver_vertical_fullscreen.load()};
}

bool receiver_keys_shown() {
  return g_keys_shown;
}

bool receiver_landscape() {
  return g_landscape;
}

void reset_receiver_window_state_for_testing() {
  g_keys_shown = false;
  g_landscape = false;
  app::receiver_vertical_fullscreen = false;
  app::receiver_hidden_by_user = false;
  app::receiver_always_on_top = false;
  app::cast_close_signalled = false;
  std::lock_guard lock(g_ratio_mutex);
  g_ratio.reset();
}

}  // namespace velmora::diagnostics
