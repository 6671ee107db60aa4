// velmoracast_ipc_harness: the whole back end over the recording headless shell, reachable by
// browser tests over HTTP + WebSocket and by native tests over stdin/stdout (ARCHITECTURE.md).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "app/backend.h"
#include "app/log_sinks.h"
#include "app_assets/app_assets.h"
#include "assembly/assembly.h"
#include "platform/shell/app_config.h"
#include "platform/shell/headless_shell.h"
#include "platform/shell/policy.h"
#include "platform/window_surface/fake_window_surface.h"
#include "tests/harness/harness_hub.h"
#include "tests/harness/harness_options.h"
#include "tests/harness/ws_server.h"

namespace {

using namespace velmora;

// The protocol stream: the original standard output, kept apart from everything the back end
// prints (fd 1 is pointed at standard error before anything starts).
class ProtocolOut {
public:
  ProtocolOut() {
    int fd = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    out_ = ::fdopen(fd, "w");
  }

  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

private:
  std::mutex mutex_;
  std::FILE* out_ = nullptr;
};

class StdioClient final : public harness::Client {
public:
  explicit StdioClient(ProtocolOut& out) : out_(out) {}

  void send(std::string line) override { out_.line(line); }

  const std::string& window() const override { return window_; }

private:
  ProtocolOut& out_;
  std::string window_ = shell::kMainWindow;
};

void point_home_at(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto absolute = std::filesystem::absolute(dir, ec).lexically_normal().string();
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    ::setenv(name, absolute.c_str(), 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  assembly::install_process_hooks();
  // The back end starts this program in its child modes, as it starts the application.
  if (auto code = assembly::run_child_mode_if_any(argc, argv)) {
    return *code;
  }
  auto options = harness::parse_options(std::vector<std::string>(argv, argv + argc));
  if (!options) {
    std::fprintf(stderr, "%s\n", options.error().c_str());
    return 2;
  }
  if (options->data_dir) {
    point_home_at(*options->data_dir);  // before any folder is looked up
  }
  ProtocolOut protocol;
  std::signal(SIGPIPE, SIG_IGN);
  // SIGINT and SIGTERM end the loop cleanly; they are taken by one thread with sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  app::configure_logging(app::rtsp_smoke_test_switch(std::getenv("QZ_RTSP_SMOKE_TEST")));

  auto config = shell::default_app_config();
  auto assets = shell::AssetStore::create(app_assets::embedded_assets());
  if (!assets) {
    std::fprintf(stderr, "harness: %s\n", assets.error().c_str());
    return 1;
  }
  config.assets = *assets;
  auto headless = shell::create_headless_shell(config, shell::HeadlessOptions{});
  harness::Hub hub(*headless);

  app::BackendOptions backend_options =
      assembly::full_backend_options(std::make_shared<window_surface::FakeWindowSurface>());
  backend_options.autostart = options->autostart;
  backend_options.args = {"velmoracast_ipc_harness"};
  if (options->autostart) {
    backend_options.args.emplace_back("--autostart");
  }
  auto backend = app::start_backend(*headless, backend_options);

  harness::WsServerPtr server;
  if (options->listen_host) {
    auto started =
        harness::WsServer::start(hub, config.assets, *options->listen_host, options->listen_port,
                                 shell::content_security_policy(config.connect_origins));
    if (!started) {
      std::fprintf(stderr, "harness: %s\n", started.error().c_str());
      return 1;
    }
    server = std::move(*started);
    std::string host = *options->listen_host;
    if (host.find(':') != std::string::npos) {
      host = "[" + host + "]";
    }
    protocol.line("LISTENING http://" + host + ":" + std::to_string(server->port()) + "/");
  }

  auto* shell_ptr = headless.get();
  if (options->stdio) {
    auto client = std::make_shared<StdioClient>(protocol);
    hub.attach(client);
    // Not joined: a blocked read of standard input cannot be interrupted; the process ends.
    std::thread([&hub, client, shell_ptr] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') {
          line.pop_back();
        }
        if (!line.empty()) {
          hub.receive(client, line);
        }
      }
      shell_ptr->post_to_main([shell_ptr] { shell_ptr->exit(0); });
    }).detach();
  }
  std::thread([stop_signals, shell_ptr] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    shell_ptr->post_to_main([shell_ptr] { shell_ptr->exit(0); });
  }).detach();

  int code = headless->run();
  if (server) {
    server->stop();
  }
  backend.reset();
  std::fflush(stdout);
  // Threads blocked in reads may still hold the hub: leave without running destructors.
  std::_Exit(code);
}
