// One adb connection attempt to a television, checked with a shell command on it, and the
// clean-up of a screen preview's two copies.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "devices/adb_run.h"

namespace velmora::devices {

struct AdbConnectOutcome {
  std::string output;
  bool verified = false;
  std::int32_t exit_code = -1;
};

// `target` is "<address>:<port>", passed to adb unchanged. Fails when adb cannot be prepared
// (the preparation's text) or the connect cannot be started ("Failed to execute adb: ...").
// No time limit: the caller decides how long to wait.
boost::asio::awaitable<std::expected<AdbConnectOutcome, std::string>>
run_adb_connect_attempt(AdbRunner adb, std::string target);

// Removes the screenshot from the device, then the local copy, whatever the removal gave.
boost::asio::awaitable<void> cleanup_screen_preview(AdbRunner adb,
                                                    std::string device_id,
                                                    std::string remote_path,
                                                    std::string local_path);

// The waits of connect_adb: before the first attempt, after stopping and after starting the
// adb server.
struct AdbConnectPauses {
  std::chrono::milliseconds before_first{500};
  std::chrono::milliseconds after_kill{1000};
  std::chrono::milliseconds after_start{2000};
};

// Connects "<ip>:<port>" and answers adb's output; a failed first attempt restarts the adb
// server (every device of it is disconnected) and tries once more.
boost::asio::awaitable<std::expected<std::string, std::string>>
connect_adb(AdbRunner adb, std::string ip, std::uint16_t port, AdbConnectPauses pauses = {});

}  // namespace velmora::devices
