// The back end's owner: states, runtime, child programs and the handlers on the shell.
#include "app/backend.h"

#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "app/commands.h"
#include "app/setup.h"
#include "app/window_events.h"
#include "ipc/ipc.h"

namespace velmora::app {

namespace {

class BackendImpl final : public Backend {
public:
  BackendImpl(shell::Shell& shell,
              std::unique_ptr<Runtime> runtime,
              Neighbours neighbours,
              std::vector<std::string> args)
      : runtime_(std::move(runtime)),
        app_{shell, states_, *runtime_, children_, std::move(neighbours), std::move(args)} {}

  ~BackendImpl() override {
    ipc::set_call_handler(nullptr);
    runtime_->stop();
    children_.stop_all();
  }

  App& app() override { return app_; }

private:
  AppStates states_;
  ChildProcesses children_;
  std::unique_ptr<Runtime> runtime_;
  App app_;
};

}  // namespace

BackendPtr start_backend(shell::Shell& shell, const BackendOptions& options) {
  RuntimeOptions runtime_options;
  runtime_options.workers = options.workers;
  auto runtime = Runtime::create(runtime_options);
  if (!runtime) {
    std::fprintf(stderr, "fatal: %s\n", runtime.error().c_str());
    std::abort();
  }
  std::vector<std::string> args = options.args;
  if (args.empty()) {
    args.emplace_back("velmoracast_desktop");
    if (options.autostart) {
      args.emplace_back("--autostart");
    }
  }
  auto backend = std::make_unique<BackendImpl>(
      shell, std::move(*runtime), options.neighbours ? *options.neighbours : default_neighbours(),
      std::move(args));
  App& app = backend->app();

  shell.set_second_instance_handler(
      [&app](const std::vector<std::string>&, const std::string&) { show_main_window(app); });
  shell.set_window_event_handler(
      [&app](const shell::WindowEvent& event) { return handle_window_event(app, event); });
  shell.set_run_event_handler([&app](shell::RunEvent event) {
    if (event == shell::RunEvent::ready) {
      if (auto setup = setup_app(app); !setup) {
        std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
        std::abort();
      }
    }
    handle_run_event(app, event);
  });
  if (options.make_call_handler) {
    ipc::set_call_handler(options.make_call_handler(app));
  } else {
    ipc::set_call_handler([&app](ipc::Call call, ipc::Responder responder) {
      handle_call(app, std::move(call), std::move(responder));
    });
  }
  return backend;
}

}  // namespace velmora::app
