// The application's log destinations: the size-rotated log file, standard output and the
// "log://log" event, all writing one line layout: "[date][time][LEVEL][module] message".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace velmora::app {

inline constexpr std::uintmax_t kMaxLogFileBytes = 5'242'880;
inline constexpr std::size_t kKeptDatedLogFiles = 3;

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE" (critical counts as an error).
std::string_view level_text(spdlog::level::level_enum level);

// The number the web user interface receives: 1 trace, 2 debug, 3 info, 4 warn, 5 error.
int level_number(spdlog::level::level_enum level);

// One record as a line, local time, ended by a line feed.
std::string format_log_line(std::chrono::system_clock::time_point when,
                            spdlog::level::level_enum level,
                            std::string_view source,
                            std::string_view message);

// The current log file plus at most three dated ones beside it ("<stem>_YYYY-MM-DD_HH-MM-SS.log").
// Thread-safe as any spdlog sink; `now` names the dated files (tests inject it).
class RotatingLogFile {
public:
  static std::expected<std::unique_ptr<RotatingLogFile>, std::string>
  open(std::filesystem::path folder, std::string stem, WallClock now = {});
  ~RotatingLogFile();

  RotatingLogFile(const RotatingLogFile&) = delete;
  RotatingLogFile& operator=(const RotatingLogFile&) = delete;

  // Rotates first when a non-empty file would grow past the limit with this line.
  void write(std::string_view line);
  void flush();

  std::filesystem::path current_path() const { return folder_ / (stem_ + ".log"); }

private:
  RotatingLogFile(std::filesystem::path folder, std::string stem, WallClock now);
  std::expected<void, std::string> open_current();
  void rotate();
  void prune(std::size_t keep);

  std::filesystem::path folder_;
  std::string stem_;
  WallClock now_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
};

// Builds the sinks of the log configuration: the file always, and standard output and the
// "log://log" event unless `file_only` (the RTSP smoke-test switch) is set.
std::expected<std::vector<spdlog::sink_ptr>, std::string>
make_log_sinks(const std::filesystem::path& log_folder, std::string stem, bool file_only);

// The smoke-test switch: on only for the exact value "1".
bool rtsp_smoke_test_switch(const char* value);

// Builds and installs the application's sinks with level debug. Falls back to standard output
// alone when the log folder cannot be made, and says so there.
void configure_logging(bool file_only);

}  // namespace velmora::app
