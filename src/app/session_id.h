// The run's session identifier: "qz-" + local %Y%m%d_%H%M%S_%3f + "-pid" + process id, fixed at
// its first use and shared by every record and log tag of the run.
#pragma once

#include <chrono>
#include <string>

#include <sys/types.h>

namespace velmora::app {

// The identifier of this process; the first call fixes it (thread-safe).
const std::string& format_file_stamp();

// The identifier for a given moment and process id.
std::string make_session_id(std::chrono::system_clock::time_point when, pid_t pid);

}  // namespace velmora::app
