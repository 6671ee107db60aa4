// The test server as a program, for the benchmark (its memory is measured apart from the
// client's): prints "LISTENING <port>" and serves until SIGTERM or SIGINT.
// Usage: webdav_serve --root DIR [--user U --password P] [--port-file PATH]
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "test_server.h"

int main(int argc, char** argv) {
  velmora::webdav::testing::TestServerOptions options;
  std::string port_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--root") {
      options.root = argv[i + 1];
    } else if (flag == "--user") {
      options.user = argv[i + 1];
    } else if (flag == "--password") {
      options.password = argv[i + 1];
    } else if (flag == "--port-file") {
      port_file = argv[i + 1];
    }
  }
  if (options.root.empty()) {
    std::fprintf(stderr, "webdav_serve: --root is needed\n");
    return 2;
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  auto server = velmora::webdav::testing::TestServer::start(std::move(options));
  if (!server) {
    std::fprintf(stderr, "webdav_serve: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("LISTENING %u\n", static_cast<unsigned>((*server)->port()));
  std::fflush(stdout);
  if (!port_file.empty()) {
    // Written whole under another name first, so a reader never sees half a number.
    const std::string partial = port_file + ".partial";
    std::ofstream(partial) << (*server)->port() << "\n";
    std::rename(partial.c_str(), port_file.c_str());
  }
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  const auto served = (*server)->stop();
  if (!served) {
    std::fprintf(stderr, "webdav_serve: %s\n", served.error().c_str());
    return 1;
  }
  return 0;
}
