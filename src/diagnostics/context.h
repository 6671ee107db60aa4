// What the diagnostics need from the running application: its identity, the session
// identifier, the path service and the clock, as one value so tests can point every file at a
// temporary folder and fix the time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace velmora::diagnostics {

using PathResult = std::expected<std::filesystem::path, std::string>;

struct Context {
  std::string app_name;    // the package name
  std::string version;     // the package version text
  std::string identifier;  // names the folder that holds the log folder
  std::string session_id;
  std::uint32_t pid = 0;
  // The log folder, resolved without creating anything.
  std::function<PathResult()> log_dir;
  // The application's resource folder and the running program; failures only make them null.
  std::function<PathResult()> resource_dir;
  std::function<PathResult()> executable_path;
  std::function<std::chrono::system_clock::time_point()> now;
};

// The running process: the application's identity, paths::log_dir(), the program's folder as
// the resource folder, /proc/self/exe, the system clock. Any thread.
Context default_context();

}  // namespace velmora::diagnostics
