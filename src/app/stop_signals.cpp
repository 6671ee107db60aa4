// One pipe per process (the handler cannot carry state): byte 1 is a stop signal, byte 0 the
// owner's own request to end the reader.
#include "app/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include "app/runtime.h"

namespace velmora::app {

namespace {

int g_stop_pipe[2] = {-1, -1};

constexpr char kStop = 1;
constexpr char kEnd = 0;

void on_stop_signal(int) {
  char byte = kStop;
  (void)!::write(g_stop_pipe[1], &byte, 1);
}

}  // namespace

StopSignals::StopSignals(shell::Shell& shell) {
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
    return;
  }
  reader_ = std::thread([&shell] {
    set_thread_name("stop-signals");
    char byte;
    while (::read(g_stop_pipe[0], &byte, 1) == 1 && byte == kStop) {
      shell.post_to_main([&shell] { shell.exit(0); });
    }
  });

  struct sigaction action {};

  action.sa_handler = on_stop_signal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &action, &previous_[i]);
  }
  installed_ = true;
}

StopSignals::~StopSignals() {
  if (!installed_) {
    return;
  }
  // From here a stop signal acts as it did before the handlers were installed.
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
  char byte = kEnd;
  (void)!::write(g_stop_pipe[1], &byte, 1);
  reader_.join();
  ::close(g_stop_pipe[0]);
  ::close(g_stop_pipe[1]);
  g_stop_pipe[0] = g_stop_pipe[1] = -1;
}

}  // namespace velmora::app
