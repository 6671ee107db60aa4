// Starts the whole back end over a given shell: the application uses the GTK shell, the test
// harness a headless one that records window, tray and dialog calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ipc/ipc.h"

namespace velmora::shell {
class Shell;
}

namespace velmora::app {

struct App;
struct Neighbours;

struct BackendOptions {
  // "--autostart" was among the arguments.
  bool autostart = false;
  // The process's arguments, program path included; empty: the program name, plus
  // "--autostart" when `autostart` is set.
  std::vector<std::string> args;
  // Replaces the neighbouring operations (tests inject failing or recording ones).
  std::shared_ptr<Neighbours> neighbours;
  // Runtime worker threads; 0 picks two to four.
  std::size_t workers = 0;
  // Builds the command dispatcher once the application handle exists (main thread). Unset: the
  // shell's own commands only, every other name refused with "Command <name> not found".
  std::function<ipc::CallHandler(App&)> make_call_handler;
};

class Backend {
public:
  virtual ~Backend() = default;
  virtual App& app() = 0;
};

using BackendPtr = std::unique_ptr<Backend>;

// Creates the managed states and the runtime, installs the call handler and the window, run
// and second-instance handlers on `shell`; the setup hook runs when the shell's loop is ready.
// Call on the main thread; the shell must outlive the result. Destroying the result stops the
// runtime and the child programs.
BackendPtr start_backend(shell::Shell& shell, const BackendOptions& options);

}  // namespace velmora::app
