// Owned child programs: started through base with a group and a parent-death signal each, and
// stopped together on exit.
#include "app/child_processes.h"

#include <csignal>

namespace velmora::app {

ChildProcesses::~ChildProcesses() {
  stop_all(std::chrono::milliseconds(500));
}

std::expected<pid_t, std::string> ChildProcesses::spawn(const std::vector<std::string>& argv,
                                                        const ChildOptions& options) {
  base::ProcessSpec launch;
  launch.argv = argv;
  for (const auto& entry : options.env) {
    auto eq = entry.find('=');
    launch.env.emplace_back(entry.substr(0, eq),
                            eq == std::string::npos ? "" : entry.substr(eq + 1));
  }
  launch.stdin_mode = base::Stdio::inherit;
  launch.parent_death_signal = SIGTERM;
  auto child = base::Process::spawn(launch);
  if (!child) {
    return std::unexpected(child.error());
  }
  pid_t pid = child->pid();
  std::lock_guard lock(mutex_);
  children_.emplace(pid, std::move(*child));
  return pid;
}

std::expected<int, std::string> ChildProcesses::wait(pid_t pid) {
  std::optional<base::Process> child;
  {
    std::lock_guard lock(mutex_);
    auto it = children_.find(pid);
    if (it == children_.end()) {
      return std::unexpected(std::string("waitpid: no such child"));
    }
    child.emplace(std::move(it->second));
    children_.erase(it);
    waited_on_.insert(pid);
  }
  // Until it is reaped the pid stays ours, so stop_all may still signal its group.
  child->wait_until(std::chrono::steady_clock::time_point::max());
  {
    std::lock_guard lock(mutex_);
    waited_on_.erase(pid);
  }
  waited_on_changed_.notify_all();
  auto done = child->wait();
  if (!done) {
    return std::unexpected(done.error());
  }
  return done->status.shell_code();
}

void ChildProcesses::stop_all(std::chrono::milliseconds grace) {
  std::map<pid_t, base::Process> children;
  auto signal_waited_on = [this](int sig) {
    std::lock_guard lock(mutex_);
    for (pid_t pid : waited_on_) {
      ::kill(-pid, sig);
    }
  };
  {
    std::lock_guard lock(mutex_);
    children.swap(children_);
  }
  for (auto& [pid, child] : children) {
    child.signal(SIGTERM);
  }
  signal_waited_on(SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (auto& [pid, child] : children) {
    child.wait_until(deadline);
  }
  // SIGKILL to every group also ends the helpers a child left behind.
  for (auto& [pid, child] : children) {
    child.stop(std::chrono::milliseconds(0));
  }
  {
    std::unique_lock lock(mutex_);
    waited_on_changed_.wait_until(lock, deadline, [this] { return waited_on_.empty(); });
  }
  signal_waited_on(SIGKILL);
}

std::vector<pid_t> ChildProcesses::running() const {
  std::lock_guard lock(mutex_);
  std::vector<pid_t> out;
  for (const auto& [pid, child] : children_) {
    out.push_back(pid);
  }
  return out;
}

}  // namespace velmora::app
