// Starts the whole back end over a given shell: the application uses the GTK shell, the test
// harness a headless one that records window, tray and dialog calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "commands/registry.h"

namespace velmora::shell {
class Shell;
}

namespace velmora::app {

// What the features register into: their commands, their steps of the start-up and exit
// sequences, and the services the shell's own code calls. Main thread, before the loop runs.
struct FeatureRegistration {
  App& app;
  commands::CommandRegistry& commands;
  Lifecycle& lifecycle;
  Services& services;
  // Objects a feature's handlers and tasks use: destroyed after the runtime has stopped.
  std::vector<std::shared_ptr<void>>& parts;

  void keep(std::shared_ptr<void> part) { parts.push_back(std::move(part)); }
};

struct BackendOptions {
  // "--autostart" was among the arguments.
  bool autostart = false;
  // The process's arguments, program path included; empty: the program name, plus
  // "--autostart" when `autostart` is set.
  std::vector<std::string> args;
  // Runtime worker threads; 0 picks two to four.
  std::size_t workers = 0;
  // Registers the features (the assembly does it for the program and the harness). Unset: the
  // shell's own commands and steps only; every other command answers as not built.
  std::function<void(FeatureRegistration&)> register_features;
  // Refuse to start (fatal) when the registered handlers and the command table disagree.
  bool require_every_command = false;
};

class Backend {
public:
  virtual ~Backend() = default;
  virtual App& app() = 0;
};

using BackendPtr = std::unique_ptr<Backend>;

// Creates the managed states and the runtime, registers the shell's and the features' parts,
// installs the dispatcher and the window, run and second-instance handlers on `shell`; the
// setup sequence runs when the shell's loop is ready. Call on the main thread; the shell must
// outlive the result. Destroying the result stops the runtime and the child programs.
BackendPtr start_backend(shell::Shell& shell, const BackendOptions& options);

}  // namespace velmora::app
