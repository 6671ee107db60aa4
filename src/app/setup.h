// The setup hook (brings the process from built to running) and the run-event callback (the
// exit sequence).
#pragma once

#include <expected>
#include <string>

#include "app/app.h"
#include "platform/shell/shell.h"

namespace velmora::app {

// Main thread, once, when the loop is ready. A failure ends the process ("Failed to setup app: ").
std::expected<void, std::string> setup_app(App& app);

// Exactly "--autostart", case-sensitive, anywhere among the arguments.
bool has_autostart_flag(const std::vector<std::string>& args);

// Main thread. Exit requested records the clean exit; exit withdraws the service, stops the cast
// receiver, records the exit again and stops the child programs. Each step runs even when an
// earlier one fails.
void handle_run_event(App& app, shell::RunEvent event);

}  // namespace velmora::app
