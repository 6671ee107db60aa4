// The child's end is told by a pidfd of our own, not by the end of its streams: an adb server
// that the client starts keeps copies of them open. The pidfd is taken before anything can reap
// the child, so it cannot name a process that reused the id.
#include "tv_console/adb_process.h"

#include <cerrno>
#include <chrono>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/os_error.h"

namespace velmora::tv_console {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Descriptor = asio::posix::stream_descriptor;

namespace {

// Reads until the end of the stream; a cancelled read ends the loop too.
asio::awaitable<void> read_to_end(Descriptor& from, std::string& into) {
  char buffer[16384];
  for (;;) {
    boost::system::error_code ec;
    const std::size_t got = co_await from.async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    into.append(buffer, got);
    if (ec) {
      co_return;
    }
  }
}

asio::awaitable<void> wait_readable(Descriptor& fd) {
  boost::system::error_code ec;
  co_await fd.async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> wait_timer(asio::steady_timer& timer) {
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// What is left in a non-blocking stream once the child has ended.
void drain(Descriptor& from, std::string& into) {
  if (!from.is_open()) {
    return;
  }
  char buffer[16384];
  for (;;) {
    const auto got = ::read(from.native_handle(), buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace

asio::awaitable<devices::AdbRun> run_adb_async(adb::AdbEnvironment env,
                                               std::vector<std::string> args) {
  auto command = adb::build_adb_command(env);
  if (!command) {
    co_return std::unexpected(
        devices::AdbRunError{devices::AdbRunFailure::no_command, command.error()});
  }
  command->argv.insert(command->argv.end(), std::make_move_iterator(args.begin()),
                       std::make_move_iterator(args.end()));
  command->stdout_mode = base::Stdio::capture;
  command->stderr_mode = base::Stdio::capture;
  auto child = base::Process::spawn(*command);
  if (!child) {
    co_return std::unexpected(
        devices::AdbRunError{devices::AdbRunFailure::not_started, child.error()});
  }
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0));
  if (pidfd < 0) {
    co_return std::unexpected(
        devices::AdbRunError{devices::AdbRunFailure::not_started, base::os_error_text(errno)});
  }
  auto executor = co_await asio::this_coro::executor;
  Descriptor ended(executor, pidfd);
  Descriptor out(executor, child->release_stdout());
  Descriptor err(executor, child->release_stderr());
  base::Finished finished;
  {
    // Named before it is awaited: GCC 12 destroys temporaries of a co_await twice.
    auto streams = read_to_end(out, finished.out) && read_to_end(err, finished.err);
    auto race = std::move(streams) || wait_readable(ended);
    co_await std::move(race);
  }
  // The pidfd's readiness is an edge to the reactor: one that came while no wait was queued (the
  // streams ended just before the child did) is not seen again, so its end is also looked at
  // every 50 ms.
  auto status = child->try_wait();
  asio::steady_timer look(executor);
  while (status && !*status) {
    look.expires_after(std::chrono::milliseconds(50));
    auto next = wait_readable(ended) || wait_timer(look);
    co_await std::move(next);
    status = child->try_wait();
  }
  drain(out, finished.out);
  drain(err, finished.err);
  if (!status || !*status) {
    co_return std::unexpected(devices::AdbRunError{devices::AdbRunFailure::not_started,
                                                   status ? "adb did not end" : status.error()});
  }
  finished.status = **status;
  co_return finished;
}

}  // namespace velmora::tv_console
