// The application handle every hook, handler and task receives: the shell, the managed states,
// the runtime, the owned child programs, the start-up and exit sequences and the services of
// the features around the shell.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/child_processes.h"
#include "app/lifecycle.h"
#include "app/managed_states.h"
#include "app/runtime.h"
#include "app/services.h"
#include "base/thread_group.h"
#include "platform/shell/shell.h"

namespace velmora::app {

// The product's web site (a build setting).
std::string_view website_url();

struct App {
  shell::Shell& shell;
  AppStates& states;
  Runtime& runtime;
  ChildProcesses& children;
  Lifecycle& lifecycle;
  Services& services;
  // Threads the shell's own handlers start (the receiver's close clean-up); joined first when
  // the back end goes, while everything they use is still there.
  base::ThreadGroup& threads;
  // The process's arguments, the program path included.
  std::vector<std::string> args;

  // Hands a task to the shared runtime and goes on; an exception is logged, never rethrown.
  void spawn(boost::asio::awaitable<void> task, std::string name);

  // From any thread: runs `fn` on the main thread.
  void post_to_main(std::function<void()> fn) { shell.post_to_main(std::move(fn)); }
};

// Shows "main" and gives it the focus, leaving the minimized state first when asked. Failures
// are ignored; answers false when there is no main window. Main thread.
bool bring_main_window_forward(App& app, bool unminimize);

}  // namespace velmora::app
