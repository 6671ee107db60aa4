// The general adb command line of the console and the package installation, both one adb run
// whose decoded output is the answer.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "devices/adb_run.h"

namespace velmora::tv_console {

// Each line of a captured stream followed by a line feed, decoded as UTF-8 (U+FFFD for bad
// sequences); nothing for an empty stream.
std::string collected_text(std::string_view bytes);

// Runs adb to its end. Fails with the preparation's text, or `start_prefix` followed by why adb
// could not start.
boost::asio::awaitable<std::expected<base::Finished, std::string>>
run_to_end(devices::AdbRunner adb, std::vector<std::string> args, std::string start_prefix);

// Runs adb for its effect alone; only a missing adb (the preparation's text) is reported.
boost::asio::awaitable<std::expected<void, std::string>>
run_ignoring_outcome(devices::AdbRunner adb, std::vector<std::string> args);

// Runs adb with `args` unchanged; answers its standard output, or fails with its standard error
// when the exit code is not 0 (or missing).
boost::asio::awaitable<std::expected<std::string, std::string>>
execute_adb_command(devices::AdbRunner adb, std::vector<std::string> args);

// "adb -s <device> install -r <apk>": the trimmed standard output, or the trimmed standard error.
boost::asio::awaitable<std::expected<std::string, std::string>>
install_apk(devices::AdbRunner adb, std::string device_id, std::string apk_path);

}  // namespace velmora::tv_console
