// Test helper: runs velmoracast_ipc_harness as a child with pipes on stdin and stdout, and reads
// its output lines with a deadline.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fakes/build_dir.h"

namespace velmora::harness::testing {

class HarnessProcess {
public:
  // `args` after the program name. Standard error goes to `stderr_file` (or is inherited).
  // A `launcher` ("ip", "netns", "exec", NAME) runs the harness through it, looked up in PATH.
  explicit HarnessProcess(const std::vector<std::string>& args,
                          const std::string& stderr_file = {},
                          const std::vector<std::string>& launcher = {})
      : HarnessProcess(
            velmora::testing::build_dir() / VELMORA_HARNESS_PATH, args, stderr_file, launcher) {}

  // The same for another program than the test's harness.
  HarnessProcess(const std::filesystem::path& program,
                 const std::vector<std::string>& args,
                 const std::string& stderr_file,
                 const std::vector<std::string>& launcher);

  ~HarnessProcess();

  HarnessProcess(const HarnessProcess&) = delete;
  HarnessProcess& operator=(const HarnessProcess&) = delete;

  void send_signal(int sig);

  bool started() const { return pid_ > 0 && stdin_ >= 0; }

  pid_t pid() const { return pid_; }

  void write_line(const std::string& line);

  void close_stdin();

  // The next output line, or nullopt when the deadline passes or the stream ends.
  std::optional<std::string>
  read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // The exit status once the child ended within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace velmora::harness::testing
