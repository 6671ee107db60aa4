// A shell without a display for tests and the test harness: windows, tray and dialogs are a
// model that records every call; run() is a plain task queue on the calling thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/app_config.h"
#include "platform/shell/shell.h"

namespace velmora::shell {

// Receives every event that emit_to_all / emit_to would put into web views (main thread).
// `label` is empty for emit_to_all.
using EventObserver = std::function<void(
    const std::string& label, const std::string& name, const json::Value& payload)>;

struct HeadlessOptions {
  // Opening addresses and starting programs is only recorded unless this is set.
  bool really_spawn = false;
  // The one monitor every window is on; none: 1920 x 1080 at scale 1 with a 40 px panel.
  std::optional<MonitorInfo> monitor;
};

class HeadlessShell : public Shell {
public:
  // Every window, tray, dialog, opener and autostart call in order, each an object
  // {"op": "show", "label": "main", ...}. Any thread.
  virtual json::Value recorded_calls() const = 0;
  virtual void clear_recorded_calls() = 0;

  // Answers for the next dialogs, first in first out; without one a file dialog is cancelled
  // and a message box answers false. Any thread.
  virtual void push_file_dialog_answer(std::optional<std::vector<std::string>> paths) = 0;
  virtual void push_message_answer(bool confirmed) = 0;

  virtual void set_event_observer(EventObserver observer) = 0;

  // Main thread: act as the user or the system would.
  virtual void simulate_menu_click(const std::string& id) = 0;
  virtual void simulate_tray_event(const TrayEvent& event) = 0;
  virtual void simulate_second_instance(const std::vector<std::string>& args,
                                        const std::string& cwd) = 0;
  // Raises close_requested as the window manager's close button does.
  virtual CloseAction simulate_close_request(const std::string& label) = 0;

  // The model's view of the tray menu: [{"id","kind","text","enabled","checked"}...].
  virtual json::Value tray_menu() const = 0;
  // The model's window states: {"main": {"visible":..., "minimized":..., ...}, ...}.
  virtual json::Value window_states() const = 0;
};

using HeadlessShellPtr = std::unique_ptr<HeadlessShell>;

HeadlessShellPtr create_headless_shell(const AppConfig& config, const HeadlessOptions& options);

}  // namespace velmora::shell
