#include "bin/mediaserver/server.h"

#include <csignal>
#include <iostream>

#include "bin/mediaserver/settings.h"

namespace velmora::mediaserver {

int run_media_server(std::span<const std::string_view> args) {
  auto options = parse_launch_args(args);
  if (!options) {
    std::cerr << options.error() << "\n";
    return 2;
  }
  auto settings = load_settings(options->config_path);
  if (!settings) {
    std::cerr << settings.error() << "\n";
    return 2;
  }
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGTERM);
  sigaddset(&wanted, SIGINT);
  pthread_sigmask(SIG_BLOCK, &wanted, nullptr);
  int received = 0;
  sigwait(&wanted, &received);
  return 0;
}

}  // namespace velmora::mediaserver
