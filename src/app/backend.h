// Starts the whole back end over a given shell: the application uses the GTK shell, the test
// harness a headless one that records window, tray and dialog calls.
#pragma once

#include <memory>

namespace velmora::shell {
class Shell;
}

namespace velmora::app {

struct BackendOptions {
  // "--autostart" was among the arguments.
  bool autostart = false;
};

class Backend {
public:
  virtual ~Backend() = default;
};

using BackendPtr = std::unique_ptr<Backend>;

// Registers the managed states, installs the dispatcher as the call handler and runs the setup
// sequence against `shell`. Call on the main thread; the shell must outlive the result.
BackendPtr start_backend(shell::Shell& shell, const BackendOptions& options);

}  // namespace velmora::app
