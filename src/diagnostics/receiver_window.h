// The native side of the phone receiver window "phone-receiver-window": showing it, and the
// synchronous commands with which its page styles it (shape, chrome, orientation, vertical and
// true fullscreen, always-on-top, the state query). The shell carries the window; the window
// surface adds monitors, frame size, the X11 shape and keep-above.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "diagnostics/receiver_geometry.h"
#include "platform/shell/shell.h"
#include "platform/window_surface/window_surface.h"
#include "records/records/receiver_status.h"

namespace velmora::diagnostics {

inline constexpr const char* kReceiverWindowMissing = "phone receiver window is not available";

// What the window operations need around them; the application fills it from its states.
struct ReceiverWindowDeps {
  shell::Shell* shell = nullptr;
  window_surface::WindowSurface* surface = nullptr;
  // Under the receiver's lock: whether it runs. Starting happens in the background.
  std::function<bool()> receiver_running;
  std::function<void()> start_receiver_in_background;
  // The receiver's saved mute choice applied again.
  std::function<void()> restore_receiver_mute;
  // A copy of the cast receiver's mute hook taken under its lock; empty when none.
  std::function<std::function<void(bool)>()> cast_mute_hook;
  // Runs `fn` on the main thread after `delay` (a timer of the shared runtime; dropped when the
  // runtime stops first).
  std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)> run_later;
};

using Outcome = std::expected<void, std::string>;

// Creates the window or brings it back; starts the receiver when it is not running. An
// automatic show (`user_requested` false) after the user hid the window only logs. Main thread.
Outcome show_phone_receiver_window(const ReceiverWindowDeps& deps, bool user_requested);

// The commands; main thread. Each fails with kReceiverWindowMissing when there is no window.
Outcome apply_receiver_window_shape(const ReceiverWindowDeps& deps, std::int32_t radius);
Outcome apply_receiver_window_chrome(const ReceiverWindowDeps& deps, bool show_keys);
Outcome apply_receiver_window_orientation(const ReceiverWindowDeps& deps,
                                          bool landscape,
                                          std::optional<double> aspect);
Outcome apply_receiver_vertical_fullscreen(const ReceiverWindowDeps& deps,
                                           bool fullscreen,
                                           std::optional<double> aspect);
Outcome set_receiver_fullscreen(const ReceiverWindowDeps& deps, bool fullscreen);
Outcome apply_receiver_window_always_on_top(const ReceiverWindowDeps& deps, bool enabled);
std::expected<records::ReceiverWindowState, std::string>
get_receiver_window_state(const ReceiverWindowDeps& deps);

// Internal operations, public for the close handling and for tests.
MonitorMetrics receiver_monitor_metrics(const ReceiverWindowDeps& deps);
Outcome fit_receiver_window_to_orientation(const ReceiverWindowDeps& deps,
                                           bool vertical,
                                           bool landscape,
                                           bool keys_shown);
void store_receiver_window_ratio(std::optional<double> aspect);
std::optional<double> stored_receiver_window_ratio();
void reapply_receiver_always_on_top(const ReceiverWindowDeps& deps);
void set_receiver_window_topmost(const ReceiverWindowDeps& deps);
void log_receiver_topmost_state(const ReceiverWindowDeps& deps, const std::string& stage);
void mark_receiver_taskbar_fullscreen(const ReceiverWindowDeps& deps,
                                      std::uint64_t handle,
                                      bool fullscreen);

// Layout flags owned here (the shared ones live in app/receiver_window_flags.h).
bool receiver_keys_shown();
bool receiver_landscape();

// Tests: every flag and the stored ratio back to their start values.
void reset_receiver_window_state_for_testing();

}  // namespace velmora::diagnostics
