// The shell's own steps of the setup hook and the exit (the main window, the tray, the
// media-server settings, the receivers' start-up tasks, the child programs) and the run-event
// callback that runs the sequences.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "platform/shell/shell.h"

namespace velmora::app {

// Fills the steps the shell owns; the features fill theirs.
void add_shell_steps(Lifecycle& lifecycle);

// Exactly "--autostart", case-sensitive, anywhere among the arguments.
bool has_autostart_flag(const std::vector<std::string>& args);

// Main thread. Ready runs the setup sequence, whose failure ends the process ("Failed to setup
// app: "); exit requested and exit run theirs.
void handle_run_event(App& app, shell::RunEvent event);

}  // namespace velmora::app
