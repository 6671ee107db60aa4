// A child program of the RTSP road (MediaServer, ffmpeg): started by argument list in its own
// process group with both output streams captured, its output handed to a reader as line events,
// and ended by SIGTERM to its group, SIGKILL after 2 s, reaped.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"

namespace velmora::rtsp {

enum class ChildEventKind { stdout_line, stderr_line, error, terminated };

struct ChildEvent {
  ChildEventKind kind = ChildEventKind::stdout_line;
  std::string text;         // the raw line without its line break, or the error text
  std::optional<int> code;  // terminated: the exit code, absent when a signal ended it
};

class ChildProgram;
using ChildProgramPtr = std::shared_ptr<ChildProgram>;

// The exit status once someone learnt it; shared by the program and its reader.
class ExitRecord {
public:
  void set(const base::ExitStatus& status);
  std::optional<base::ExitStatus> get() const;

private:
  mutable std::mutex mutex_;
  std::optional<base::ExitStatus> status_;
};

// The reading end of a started child: its two output pipes and where to learn the exit. It does
// not keep the program alive: releasing the program's last handle stops it, which closes the
// pipes. Consumed by one reader (the log forwarder); move-only, closes what it still holds.
class ChildOutput {
public:
  ChildOutput(ChildOutput&& other) noexcept;
  ChildOutput& operator=(ChildOutput&& other) noexcept;
  ChildOutput(const ChildOutput&) = delete;
  ChildOutput& operator=(const ChildOutput&) = delete;
  ~ChildOutput();

  int release_stdout();
  int release_stderr();

  // The status once the program has ended; nothing while it runs. Never blocks for long.
  std::optional<base::ExitStatus> poll_exit() const;

private:
  friend class ChildProgram;
  ChildOutput(const ChildProgramPtr& program, int out_fd, int err_fd);

  std::weak_ptr<ChildProgram> program_;
  std::shared_ptr<ExitRecord> exit_;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

struct StartedChild {
  ChildProgramPtr program;
  ChildOutput output;
};

class ChildProgram {
public:
  // argv[0] is the program path. Fails as base::Process::spawn does.
  static std::expected<StartedChild, std::string>
  start(std::vector<std::string> argv, const std::filesystem::path& working_dir = {});

  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;
  // Stops a program still running, as stop() does.
  ~ChildProgram();

  std::int64_t pid() const { return pid_; }

  // Ends the program: SIGTERM to its group, SIGKILL after 2 s, reaped. A program that already
  // ended counts as ended; later calls answer the same status. Blocks: the blocking pool.
  base::ExitStatus stop();

  // The status once the program has ended, without waiting; nothing while it runs or while a
  // stop is under way.
  std::optional<base::ExitStatus> poll_exit();

private:
  friend class ChildOutput;
  explicit ChildProgram(base::Process process);

  std::mutex mutex_;
  std::shared_ptr<ExitRecord> exit_ = std::make_shared<ExitRecord>();
  base::Process process_;
  std::int64_t pid_ = 0;
};

}  // namespace velmora::rtsp
