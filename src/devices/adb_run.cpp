// The command comes from build_adb_command at every run, so a removed adb is noticed at once.
#include "devices/adb_run.h"

#include <utility>

#include <boost/asio/thread_pool.hpp>

#include "base/await.h"

namespace velmora::devices {

boost::asio::awaitable<AdbRun> run_adb(AdbRunner adb,
                                       std::vector<std::string> args,
                                       std::optional<std::chrono::milliseconds> limit) {
  auto command = adb::build_adb_command(adb.env);
  if (!command) {
    co_return std::unexpected(AdbRunError{AdbRunFailure::no_command, command.error()});
  }
  base::ProcessSpec launch = std::move(*command);
  launch.argv.insert(launch.argv.end(), std::make_move_iterator(args.begin()),
                     std::make_move_iterator(args.end()));
  launch.stdout_mode = base::Stdio::capture;
  launch.stderr_mode = base::Stdio::capture;
  std::function<AdbRun()> work = [launch = std::move(launch), limit]() -> AdbRun {
    auto finished = base::run(launch, limit);
    if (!finished) {
      return std::unexpected(AdbRunError{AdbRunFailure::not_started, finished.error()});
    }
    return std::move(*finished);
  };
  // Named before it is awaited: GCC 12 destroys temporaries of a co_await twice.
  auto task = base::run_blocking<AdbRun>(*adb.blocking, std::move(work));
  AdbRun result = co_await std::move(task);
  co_return result;
}

int exit_code_or_minus_one(const base::Finished& run) {
  return run.status.code.value_or(-1);
}

}  // namespace velmora::devices
