// Child programs the application runs for itself: started by absolute path with an argument
// list, never through a shell or a search path, and always under a time limit.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace velmora::host_query {

enum class StdoutMode { discard, capture, inherit };

struct ChildSpec {
  std::filesystem::path program;                             // absolute; a relative path is refused
  std::vector<std::string> args;                             // without argv[0]
  std::vector<std::pair<std::string, std::string>> set_env;  // added to or replacing the parent's
  StdoutMode stdout_mode = StdoutMode::discard;
  bool discard_stderr = true;
  bool inherit_stdin = false;  // otherwise /dev/null
  std::chrono::milliseconds timeout{15000};
  std::chrono::milliseconds poll_interval{50};
};

struct ChildOutcome {
  std::optional<int> exit_code;  // absent when killed by a signal
  int signal = 0;
  bool timed_out = false;  // killed at the time limit
  std::string stdout_text;
};

// Runs the child to its end or to the time limit, where it is killed (SIGKILL) and reaped.
// Fails only when the child cannot be started or waited for.
std::expected<ChildOutcome, std::string> run_child(const ChildSpec& child_spec);

// A started child that the caller polls; the destructor kills and reaps one still running.
class RunningChild {
public:
  static std::expected<RunningChild, std::string> start(const ChildSpec& child_spec);

  RunningChild(RunningChild&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

  RunningChild& operator=(RunningChild&&) = delete;
  ~RunningChild();

  // The exit status when the child has ended, nothing while it runs; fails when waiting fails.
  std::expected<std::optional<ChildOutcome>, std::string> poll();
  void kill_and_reap();

  pid_t pid() const { return pid_; }

private:
  explicit RunningChild(pid_t pid) : pid_(pid) {}

  pid_t pid_ = -1;
};

// The running executable, from /proc/self/exe.
std::expected<std::filesystem::path, std::string> current_exe();

}  // namespace velmora::host_query
