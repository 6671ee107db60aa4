// Child programs the application owns (the RTSP media server, ffmpeg, adb, its own executable in
// a child mode): each runs in its own process group and is told to stop when the application
// dies; on exit the application stops every one still running.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/process.h"

namespace velmora::app {

struct ChildOptions {
  // Extra "NAME=value" entries on top of the application's environment.
  std::vector<std::string> env;
};

class ChildProcesses {
public:
  ChildProcesses() = default;
  ~ChildProcesses();
  ChildProcesses(const ChildProcesses&) = delete;
  ChildProcesses& operator=(const ChildProcesses&) = delete;

  // Starts argv (argv[0] looked up in PATH when it has no "/"). The child dies with the thread
  // that started it (PR_SET_PDEATHSIG), so start children from long-lived threads.
  // Fails with "<program>: <system message> (os error N)".
  std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv,
                                          const ChildOptions& options = {});

  // Waits for one child and forgets it; its exit status (128 + signal when killed). A stop_all
  // meanwhile still reaches it.
  std::expected<int, std::string> wait(pid_t pid);

  // SIGTERM to every child's group, SIGKILL to those still there after `grace`; reaps all.
  void stop_all(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

  std::vector<pid_t> running() const;

private:
  mutable std::mutex mutex_;
  std::map<pid_t, base::Process> children_;
  std::set<pid_t> waited_on_;  // taken out by wait(), not reaped yet
  std::condition_variable waited_on_changed_;
};

}  // namespace velmora::app
