// One adb run for the device routines: the shipped adb with its arguments, output captured,
// waited for on the blocking pool so that no runtime worker is held.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "adb/adb_helpers.h"
#include "base/process.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::devices {

struct AdbRunner {
  adb::AdbEnvironment env;
  boost::asio::thread_pool* blocking = nullptr;  // outlives every run
};

enum class AdbRunFailure { no_command, not_started };

struct AdbRunError {
  AdbRunFailure kind = AdbRunFailure::not_started;
  std::string text;
};

using AdbRun = std::expected<base::Finished, AdbRunError>;

// Runs adb with `args`; at `limit` the child's group is stopped and `timed_out` set.
boost::asio::awaitable<AdbRun> run_adb(AdbRunner adb,
                                       std::vector<std::string> args,
                                       std::optional<std::chrono::milliseconds> limit = {});

// The exit code, -1 when the child ended without one.
int exit_code_or_minus_one(const base::Finished& run);

}  // namespace velmora::devices
