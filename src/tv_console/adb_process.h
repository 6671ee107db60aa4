// An adb run awaited on the runtime itself: its output is read and its end noticed through
// descriptors the runtime watches, so a television that never answers holds no thread.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "devices/adb_run.h"

namespace velmora::tv_console {

// The shipped adb with `args`, both streams captured, waited for without a time limit. The
// outcome has the shape of devices::run_adb's.
boost::asio::awaitable<devices::AdbRun> run_adb_async(adb::AdbEnvironment env,
                                                      std::vector<std::string> args);

}  // namespace velmora::tv_console
