// The advertisement and manifest server as the application runs them, for tests that put it into
// a namespace of their own: SIGUSR1 refreshes the record, SIGUSR2 registers it again, SIGTERM
// withdraws it. Each step leaves a line in the file named by the first argument.
#include <csignal>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "devices/manifest_server.h"

int main(int argc, char** argv) {
  namespace asio = boost::asio;
  using namespace velmora;
  if (argc != 2) {
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const auto note = [path = std::string(argv[1])](const std::string& line) {
    std::ofstream(path, std::ios::app) << line << "\n";
  };
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  asio::thread_pool blocking(2);
  std::thread worker([&io] { io.run(); });
  app::AppStates states;
  const devices::MakerServiceDeps deps = devices::default_maker_service_deps(states, blocking);
  asio::co_spawn(io, devices::run_maker_service_start_task(deps), asio::use_future).get();
  note("port=" + std::to_string(states.velmora_service.manifest_port.lock_or_abort()->value_or(0)));
  for (;;) {
    int received = 0;
    sigwait(&signals, &received);
    if (received == SIGUSR1) {
      auto refreshed = devices::maker_service_refresh(deps);
      note(refreshed ? "refreshed" : "refresh failed: " + refreshed.error());
    } else if (received == SIGUSR2) {
      asio::co_spawn(io, devices::maker_service_force_reregister(deps), asio::use_future).get();
      note("reregistered");
    } else {
      devices::maker_service_unregister(deps);
      break;
    }
  }
  work.reset();
  worker.join();  // the server's task ends once its stop has run
  blocking.join();
  note("exited");
  return 0;
}
