// Owned child programs: process groups, parent-death signal and the stop on exit.
#include "app/child_processes.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::app {

namespace {

std::string os_error(const std::string& program, int err) {
  return program + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

int status_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ChildProcesses::~ChildProcesses() {
  stop_all(std::chrono::milliseconds(500));
}

std::expected<pid_t, std::string> ChildProcesses::spawn(const std::vector<std::string>& argv,
                                                        const ChildOptions& options) {
  if (argv.empty() || argv[0].empty()) {
    return std::unexpected(std::string("no program given"));
  }
  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<char*> args;
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    env_store.emplace_back(*e);
  }
  for (const auto& extra : options.env) {
    auto name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env_store, [&](const std::string& s) { return s.starts_with(name); });
    env_store.push_back(extra);
  }
  std::vector<char*> envp;
  for (auto& e : env_store) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  pid_t parent = ::getpid();

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return std::unexpected(os_error(argv[0], errno));
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected(os_error(argv[0], err));
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
      ::_exit(127);  // the parent died before the signal was armed
    }
    ::execvpe(args[0], args.data(), envp.data());
    int err = errno;
    (void)!::write(fds[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(fds[1]);
  int exec_err = 0;
  ssize_t n;
  do {
    n = ::read(fds[0], &exec_err, sizeof exec_err);
  } while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  if (n == static_cast<ssize_t>(sizeof exec_err)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::unexpected(os_error(argv[0], exec_err));
  }
  std::lock_guard lock(mutex_);
  children_.emplace(pid, argv[0]);
  return pid;
}

std::expected<int, std::string> ChildProcesses::wait(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  {
    std::lock_guard lock(mutex_);
    children_.erase(pid);
  }
  if (r < 0) {
    return std::unexpected(os_error("waitpid", errno));
  }
  return status_code(status);
}

void ChildProcesses::stop_all(std::chrono::milliseconds grace) {
  std::map<pid_t, std::string> children;
  {
    std::lock_guard lock(mutex_);
    children.swap(children_);
  }
  for (const auto& [pid, name] : children) {
    ::kill(-pid, SIGTERM);
  }
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (!children.empty()) {
    for (auto it = children.begin(); it != children.end();) {
      int status = 0;
      pid_t r = ::waitpid(it->first, &status, WNOHANG);
      if (r == it->first || (r < 0 && errno == ECHILD)) {
        ::kill(-it->first, SIGKILL);  // helpers the child left in its group go too
        it = children.erase(it);
      } else {
        ++it;
      }
    }
    if (children.empty()) {
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      for (const auto& [pid, name] : children) {
        ::kill(-pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<pid_t> ChildProcesses::running() const {
  std::lock_guard lock(mutex_);
  std::vector<pid_t> out;
  for (const auto& [pid, name] : children_) {
    out.push_back(pid);
  }
  return out;
}

}  // namespace velmora::app
