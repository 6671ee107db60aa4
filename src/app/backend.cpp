// The back end's owner: states, runtime, child programs, sequences, services, the dispatcher and
// the handlers on the shell.
#include "app/backend.h"

#include <cstdio>
#include <cstdlib>

#include "app/app_commands.h"
#include "app/setup.h"
#include "app/window_events.h"
#include "commands/dispatcher.h"
#include "ipc/ipc.h"

namespace velmora::app {

namespace {

class BackendImpl final : public Backend {
public:
  BackendImpl(shell::Shell& shell, std::unique_ptr<Runtime> runtime, std::vector<std::string> args)
      : runtime_(std::move(runtime)), app_{shell,      states_,   *runtime_, children_,
                                           lifecycle_, services_, threads_,  std::move(args)} {}

  ~BackendImpl() override {
    ipc::set_call_handler(nullptr);
    threads_.stop_and_join();
    // Tasks may still hold handlers of the dispatcher: it goes only after the runtime stopped.
    runtime_->stop();
    children_.stop_all();
  }

  App& app() override { return app_; }

  std::vector<std::shared_ptr<void>>& feature_parts() { return feature_parts_; }

  void install_dispatcher(commands::DispatcherPtr dispatcher) {
    dispatcher_ = std::move(dispatcher);
    ipc::set_call_handler(dispatcher_->call_handler());
  }

private:
  // First, so it goes last: the states and feature parts hold task handles whose strands
  // belong to its io_context.
  std::unique_ptr<Runtime> runtime_;
  AppStates states_;
  ChildProcesses children_;
  Lifecycle lifecycle_;
  Services services_;
  base::ThreadGroup threads_;
  std::vector<std::shared_ptr<void>> feature_parts_;
  commands::DispatcherPtr dispatcher_;
  App app_;
};

[[noreturn]] void fail_start(const std::string& text) {
  std::fprintf(stderr, "fatal: %s\n", text.c_str());
  std::abort();
}

}  // namespace

BackendPtr start_backend(shell::Shell& shell, const BackendOptions& options) {
  RuntimeOptions runtime_options;
  runtime_options.workers = options.workers;
  auto runtime = Runtime::create(runtime_options);
  if (!runtime) {
    fail_start(runtime.error());
  }
  std::vector<std::string> args = options.args;
  if (args.empty()) {
    args.emplace_back("velmoracast_desktop");
    if (options.autostart) {
      args.emplace_back("--autostart");
    }
  }
  auto backend = std::make_unique<BackendImpl>(shell, std::move(*runtime), std::move(args));
  App& app = backend->app();

  commands::CommandRegistry registry;
  add_shell_steps(app.lifecycle);
  register_app_commands(registry, app);
  FeatureRegistration site{app, registry, app.lifecycle, app.services, backend->feature_parts()};
  if (options.register_features) {
    options.register_features(site);
  }
  if (options.require_every_command) {
    auto problems = registry.check_against_table();
    if (!problems.empty()) {
      std::string text = "command table and handlers disagree:";
      for (const auto& problem : problems) {
        text += "\n  " + problem;
      }
      fail_start(text);
    }
  }
  commands::DispatcherOptions dispatch;
  dispatch.io = &app.runtime.io();
  dispatch.post_to_main = [&app](std::function<void()> fn) {
    app.post_to_main(std::move(fn));
  };
  backend->install_dispatcher(commands::make_dispatcher(std::move(registry), std::move(dispatch)));

  shell.set_second_instance_handler(
      [&app](const std::vector<std::string>&, const std::string&) { show_main_window(app); });
  shell.set_window_event_handler(
      [&app](const shell::WindowEvent& event) { return handle_window_event(app, event); });
  shell.set_run_event_handler([&app](shell::RunEvent event) { handle_run_event(app, event); });
  return backend;
}

}  // namespace velmora::app
