// velmoracast_ipc_harness: the whole back end over the recording headless shell (or, with
// --shell gtk, the real GTK shell), reachable by browser tests over HTTP + WebSocket and by
// native tests over stdin/stdout (ARCHITECTURE.md).
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "adb/adb_helpers.h"
#include "app/backend.h"
#include "app/descriptor_limit.h"
#include "app/log_sinks.h"
#include "app_assets/app_assets.h"
#include "assembly/assembly.h"
#include "cast/ambrelink/test_ambrelink.h"
#include "cast/service_test_hooks.h"
#include "cast/surface_test_hooks.h"
#include "cast/test_hooks.h"
#include "devices/network_adapters.h"
#include "direct_stream/test_hooks.h"
#include "local_servers/webdav/cross_origin.h"
#include "native_webrtc/test_hooks.h"
#include "platform/shell/app_config.h"
#include "platform/shell/headless_shell.h"
#include "platform/shell/policy.h"
#include "platform/window_surface/fake_window_surface.h"
#include "receiver/receiver_registration.h"
#include "rtsp/host.h"
#include "tests/harness/adapter_fixture.h"
#include "tests/harness/host_answers.h"
#ifdef VELMORA_HARNESS_GTK
#include "platform/window_surface/window_surface.h"
#include "tests/harness/gtk_harness_shell.h"
#endif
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

// The stdio peer. It counts the calls read but not yet answered, so the end of input can wait
// for their answers (async commands answer later, from the runtime).
class StdioClient final : public harness::Client {
public:
  explicit StdioClient(ProtocolOut& out) : out_(out) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
      wake_[0] = wake_[1] = -1;
    }
  }

  ~StdioClient() override {
    for (int fd : wake_) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }

  StdioClient(const StdioClient&) = delete;
  StdioClient& operator=(const StdioClient&) = delete;

  void send(std::string line) override {
    out_.line(line);
    // Keys are written in ascending order: an answer starts with "error" or "id", never "event".
    if (!line.starts_with(R"({"event":)")) {
      std::lock_guard lock(mutex_);
      --unanswered_;
      changed_.notify_all();
    }
  }

  const std::string& window() const override { return window_; }

  // Before the call goes to the hub, so its answer always finds it counted.
  void call_read() {
    std::lock_guard lock(mutex_);
    ++unanswered_;
  }

  // True once every call read has been answered; false when stop() came first.
  bool wait_answered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return unanswered_ <= 0 || stopping_; });
    return !stopping_;
  }

  // Any thread: ends the reader's poll and its wait for answers.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
  }

  // Readable once stop() was called.
  int wake_fd() const { return wake_[0]; }

private:
  ProtocolOut& out_;
  std::string window_ = shell::kMainWindow;
  int wake_[2];
  std::mutex mutex_;
  std::condition_variable changed_;
  long unanswered_ = 0;
  bool stopping_ = false;
};

// The stdin reader: one call per line. At the end of input it waits for the answers of every
// call read, then ends the program; stop() ends it early.
void read_stdin_calls(harness::Hub& hub,
                      const std::shared_ptr<StdioClient>& client,
                      shell::Shell& shell) {
  std::string pending;
  auto take_line = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty()) {
      client->call_read();
      hub.receive(client, line);
    }
  };
  char chunk[64 * 1024];
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {client->wake_fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (fds[1].revents != 0) {
      return;
    }
    if (fds[0].revents == 0) {
      continue;
    }
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      take_line(pending.substr(start, nl - start));
    }
    pending.erase(0, start);
  }
  take_line(std::move(pending));  // a last line without its line feed
  if (client->wait_answered()) {
    shell.post_to_main([&shell] { shell.exit(0); });
  }
}

// The stop signals' self-pipe: a library may start a thread before main blocks the signals
// (WebKitGTK's JavaScriptCore does, once the GTK shell is linked), so the signal can land on any
// thread; the handler only writes a byte, the waiter thread reads it.
int stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int /*sig*/) {
  const int saved = errno;
  char byte = 1;
  (void)!::write(stop_pipe[1], &byte, 1);
  errno = saved;
}

void point_home_at(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto absolute = std::filesystem::absolute(dir, ec).lexically_normal().string();
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    ::setenv(name, absolute.c_str(), 1);
  }
}

// A test run's plug-in registry (scripts/test-env.sh makes it once): with a HOME of its own, a
// harness would scan every plug-in before its first pipeline and again in the background. Each
// harness takes a copy beside it, as a plug-in that depends on HOME is rescanned and the file
// rewritten, which in the shared file would make a concurrent harness rescan it. The copy goes
// at exit; the test environment removes the folder with what a killed harness left.
std::filesystem::path shared_registry_copy;

void use_shared_gst_registry() {
  const char* shared = std::getenv("VELMORA_TEST_GST_REGISTRY");
  if (shared == nullptr || *shared == '\0' || std::getenv("GST_REGISTRY_1_0") != nullptr) {
    return;
  }
  const std::filesystem::path from(shared);
  const auto copy = from.parent_path() / ("harness-" + std::to_string(::getpid()) + ".bin");
  std::error_code ec;
  if (!std::filesystem::copy_file(from, copy, std::filesystem::copy_options::overwrite_existing,
                                  ec)) {
    return;
  }
  ::setenv("GST_REGISTRY_1_0", copy.c_str(), 1);
  // The application's own cache would scan every plug-in again in the background (3-4 s of a
  // core) for a next start that a test's harness never has.
  ::setenv("VELMORA_GST_REGISTRY", "off", 0);
  shared_registry_copy = copy;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove(shared_registry_copy, ignored);
  });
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
    use_shared_gst_registry();
  }
  if (options->resource_dir) {
    rtsp::set_resource_dir_override(std::filesystem::absolute(*options->resource_dir));
    adb::set_resource_dir_override(std::filesystem::absolute(*options->resource_dir));
  }
  if (options->media_server_secret) {
    rtsp::set_media_server_secret_override(*options->media_server_secret);
  }
  if (options->adapters_file) {
    devices::set_adapter_listing_fixture(
        [path = *options->adapters_file] { return harness::read_adapter_fixture(path); });
  }
  if (options->host_answers_file) {
    if (auto installed = harness::install_host_answers(*options->host_answers_file); !installed) {
      std::fprintf(stderr, "%s\n", installed.error().c_str());
      return 2;
    }
  }
  if (options->network_watch_ms || options->hangup_refresh_ms) {
    receiver::ReceiverTimings timings;
    if (options->network_watch_ms) {
      timings.network_watch_period = std::chrono::milliseconds(*options->network_watch_ms);
    }
    if (options->hangup_refresh_ms) {
      timings.hangup_refresh_delay = std::chrono::milliseconds(*options->hangup_refresh_ms);
    }
    receiver::set_receiver_test_overrides({.timings = timings, .build_pipeline = {}});
  }
  {
    cast::CastServiceTestOverrides cast_overrides;
    if (!options->adapters_file) {
      // The cast receiver binds and announces on what it lists: without a fixture, nothing.
      cast_overrides.list_adapters = [] {
        return std::expected<std::vector<records::NetworkAdapterInfo>, std::string>{};
      };
    }
    if (options->network_watch_ms) {
      cast_overrides.watch_period = std::chrono::milliseconds(*options->network_watch_ms);
    }
    if (options->test_hooks) {
      cast_overrides.wrap_backend = cast::scripted_cast_backend_factory;
    }
    cast::set_cast_service_test_overrides(std::move(cast_overrides));
  }
  ProtocolOut protocol;
  std::signal(SIGPIPE, SIG_IGN);
  // SIGINT and SIGTERM end the loop cleanly, through the self-pipe; our own threads keep them
  // blocked so that no call of theirs is interrupted.
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    std::perror("harness: pipe");
    return 1;
  }

  struct sigaction stop_action {};

  stop_action.sa_handler = on_stop_signal;
  sigemptyset(&stop_action.sa_mask);
  ::sigaction(SIGINT, &stop_action, nullptr);
  ::sigaction(SIGTERM, &stop_action, nullptr);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  app::configure_logging(app::rtsp_smoke_test_switch(std::getenv("QZ_RTSP_SMOKE_TEST")));
  app::raise_descriptor_limit();           // the servers it runs are the program's
  assembly::settle_process_environment();  // before the first thread, as the program does

  auto config = shell::default_app_config();
  if (options->allow_loopback_http) {
    config.http_allow.push_back({"http", "127.0.0.1", "/*", true});
  }
  auto assets = shell::AssetStore::create(app_assets::embedded_assets());
  if (!assets) {
    std::fprintf(stderr, "harness: %s\n", assets.error().c_str());
    return 1;
  }
  config.assets = *assets;
  shell::HeadlessShellPtr headless;
  std::shared_ptr<window_surface::WindowSurface> surface;
  if (options->shell == harness::ShellKind::gtk) {
#ifdef VELMORA_HARNESS_GTK
    headless = harness::wrap_gtk_shell(
        shell::make_gtk_shell(config, {"velmoracast_ipc_harness"},
                              shell::GtkShellOptions{.single_instance = false}),
        options->blank_pages);
    surface = window_surface::make_gdk_window_surface();
#else
    std::fprintf(stderr, "harness: built without the GTK shell\n");
    return 2;
#endif
  } else {
    headless =
        shell::create_headless_shell(config, shell::HeadlessOptions{.monitor = options->monitor});
    surface = std::make_shared<window_surface::FakeWindowSurface>();
  }
  harness::Hub hub(*headless);

  app::BackendOptions backend_options = assembly::full_backend_options(surface);
  backend_options.autostart = options->autostart;
  backend_options.args = {"velmoracast_ipc_harness"};
  if (options->autostart) {
    backend_options.args.emplace_back("--autostart");
  }
  auto backend = app::start_backend(*headless, backend_options);
  if (options->test_hooks) {
    native_webrtc::install_test_hooks(backend->app(), {.manual_clock = options->manual_clock});
    direct_stream::install_test_hooks(backend->app());
    cast::install_test_hooks(backend->app());
    cast::ambrelink::install_test_ambrelink(backend->app());
    cast::install_service_test_hooks(backend->app());
    cast::install_surface_test_hooks(backend->app());
  }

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
    const std::string origin = "http://" + host + ":" + std::to_string(server->port());
    // Pages served from here reach the local WebDAV servers as the shell's own pages do.
    webdav::add_page_origin(origin);
    protocol.line("LISTENING " + origin + "/");
  }

  auto* shell_ptr = headless.get();
  std::shared_ptr<StdioClient> stdio_client;
  std::thread stdin_reader;
  if (options->stdio) {
    stdio_client = std::make_shared<StdioClient>(protocol);
    hub.attach(stdio_client);
    stdin_reader = std::thread(read_stdin_calls, std::ref(hub), stdio_client, std::ref(*headless));
  }
  std::thread signal_waiter([shell_ptr, stop_signals] {
    // This thread takes the signals when no library thread does.
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    char byte = 0;
    while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    shell_ptr->post_to_main([shell_ptr] { shell_ptr->exit(0); });
  });

  int code = headless->run();
  // Both threads use the shell and the hub: end and join them before those go. A byte of our own
  // wakes the waiter; posting to a stopped shell does nothing.
  on_stop_signal(0);
  signal_waiter.join();
  if (stdin_reader.joinable()) {
    stdio_client->stop();
    stdin_reader.join();
  }
  if (server) {
    server->stop();
  }
  backend.reset();
  std::fflush(stdout);
  return code;
}
