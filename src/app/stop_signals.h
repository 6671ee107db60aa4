// SIGINT, SIGTERM and SIGHUP quit like the tray's quit entry does, so the exit sequence runs and
// the child programs are stopped. The handler only writes to a pipe; the "stop-signals" thread
// reads it and posts the exit to the shell's main thread.
#pragma once

#include <csignal>
#include <thread>

#include "platform/shell/shell.h"

namespace velmora::app {

class StopSignals {
public:
  // Installs the handlers. `shell` must outlive this object. Main thread.
  explicit StopSignals(shell::Shell& shell);
  // Puts the earlier handlers back, then ends and joins the thread; the shell is not used after.
  ~StopSignals();

  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

  bool installed_ = false;
  struct sigaction previous_[3]{};
  std::thread reader_;
};

}  // namespace velmora::app
