// The television console's commands: any adb command line, package installation, screenshots,
// the screen preview, screen recording and the television app's UDP command.
#pragma once

#include <chrono>
#include <memory>

#include "adb/adb_helpers.h"
#include "app/managed_states.h"
#include "commands/registry.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::tv_console {

struct TvConsoleDeps {
  // Where the shipped adb is found.
  adb::AdbEnvironment adb;
  // adb runs are waited for here, never on a runtime worker. Outlives the registry.
  boost::asio::thread_pool* blocking = nullptr;
  // The one recording of the application. Outlives the registry.
  app::ScreenRecordState* recording = nullptr;
  // How long a stop lets screenrecord close its file after the interrupt.
  std::chrono::milliseconds stop_settle{2000};
};

void register_tv_console_commands(commands::CommandRegistry& registry, TvConsoleDeps deps);

}  // namespace velmora::tv_console
