// Process entry of velmoracast_desktop: the child-process modes, then the application on the
// GTK shell.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "app/backend.h"
#include "app/context.h"
#include "app/log_sinks.h"
#include "app/runtime.h"
#include "assembly/assembly.h"
#include "logging/logging.h"
#include "platform/shell/app_config.h"
#include "platform/shell/shell.h"
#include "platform/window_surface/window_surface.h"

namespace {

int g_stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  char byte = 1;
  (void)!::write(g_stop_pipe[1], &byte, 1);
}

// SIGINT, SIGTERM and SIGHUP quit like the tray's quit entry does, so the exit sequence runs
// and the child programs are stopped. The handler only writes to a pipe; a thread posts the exit.
void quit_on_stop_signals(velmora::shell::Shell& shell) {
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
    return;
  }
  std::thread([&shell] {
    velmora::app::set_thread_name("stop-signals");
    char byte;
    while (::read(g_stop_pipe[0], &byte, 1) == 1) {
      shell.post_to_main([&shell] { shell.exit(0); });
    }
  }).detach();

  struct sigaction action {};

  action.sa_handler = on_stop_signal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(sig, &action, nullptr);
  }
}

int run(std::vector<std::string> args) {
  using namespace velmora;
  // The crash reporter writes back-traces unless the user switched them off.
  ::setenv("VELMORA_BACKTRACE", "1", 0);
  app::configure_logging(app::rtsp_smoke_test_switch(std::getenv("QZ_RTSP_SMOKE_TEST")));

  auto context = app::build_context_on_big_stack();
  if (!context) {
    if (context.error() == app::ContextFailure::thread) {
      std::fputs("fatal: unable to create thread with 8MiB stack\n", stderr);
      std::abort();
    }
    std::fputs("the generated application context failed during creation\n", stderr);
    return 101;
  }

  shell::ShellPtr shell = shell::make_gtk_shell(*context, args);
  if (!shell) {
    std::fputs("fatal: building the application failed: no desktop shell\n", stderr);
    std::abort();
  }
  app::BackendOptions options =
      assembly::full_backend_options(window_surface::make_gdk_window_surface());
  options.args = args;
  auto backend = app::start_backend(*shell, options);
  quit_on_stop_signals(*shell);
  int code = shell->run();
  backend.reset();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  velmora::assembly::install_process_hooks();
  if (auto code = velmora::assembly::run_child_mode_if_any(argc, argv)) {
    return *code;
  }
  return run(std::vector<std::string>(argv, argv + argc));
}
