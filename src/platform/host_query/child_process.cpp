// posix_spawn-based children with a deadline; stdout is drained while waiting so a chatty
// child cannot block on a full pipe.
#include "platform/host_query/child_process.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::host_query {

namespace {

std::string errno_text(int err) {
  return std::strerror(err);
}

std::vector<std::string> build_env(const ChildSpec& child_spec) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [key, value] : child_spec.set_env) {
      if (key == name) {
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      env.emplace_back(entry);
    }
  }
  for (const auto& [key, value] : child_spec.set_env) {
    env.push_back(key + "=" + value);
  }
  return env;
}

ChildOutcome outcome_from_status(int status) {
  ChildOutcome out;
  if (WIFEXITED(status)) {
    out.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

struct SpawnResult {
  pid_t pid = -1;
  int stdout_fd = -1;
};

std::expected<SpawnResult, std::string> spawn(const ChildSpec& child_spec) {
  if (!child_spec.program.is_absolute()) {
    return std::unexpected("program path is not absolute: " + child_spec.program.string());
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  if (child_spec.stdout_mode == StdoutMode::capture) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      int err = errno;
      posix_spawn_file_actions_destroy(&actions);
      return std::unexpected(errno_text(err));
    }
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  } else if (child_spec.stdout_mode == StdoutMode::discard) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (child_spec.discard_stderr) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (!child_spec.inherit_stdin) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Children start with default signal handling whatever the parent installed.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string program = child_spec.program.string();
  std::vector<std::string> argv_store;
  argv_store.push_back(program);
  argv_store.insert(argv_store.end(), child_spec.args.begin(), child_spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  auto env_store = build_env(child_spec);
  std::vector<char*> envp;
  for (auto& e : env_store) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (pipe_fds[1] >= 0) {
    ::close(pipe_fds[1]);
  }
  if (rc != 0) {
    if (pipe_fds[0] >= 0) {
      ::close(pipe_fds[0]);
    }
    return std::unexpected(errno_text(rc));
  }
  return SpawnResult{pid, pipe_fds[0]};
}

}  // namespace

std::expected<ChildOutcome, std::string> run_child(const ChildSpec& child_spec) {
  auto started = spawn(child_spec);
  if (!started) {
    return std::unexpected(started.error());
  }
  const auto deadline = std::chrono::steady_clock::now() + child_spec.timeout;
  std::string captured;
  int fd = started->stdout_fd;
  pid_t pid = started->pid;
  int status = 0;
  bool reaped = false;
  bool timed_out = false;
  while (true) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      reaped = true;
      break;
    }
    if (w < 0 && errno != EINTR) {
      int err = errno;
      if (fd >= 0) {
        ::close(fd);
      }
      ::kill(pid, SIGKILL);
      return std::unexpected(errno_text(err));
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    auto wait = std::min(child_spec.poll_interval,
                         std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) > 0) {
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
          captured.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
          ::close(fd);
          fd = -1;
        }
      }
    } else {
      std::this_thread::sleep_for(wait);
    }
  }
  if (timed_out) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (fd >= 0) {
    // Whatever the child wrote before it ended.
    char buf[4096];
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      captured.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  ChildOutcome out = timed_out ? ChildOutcome{} : outcome_from_status(status);
  (void)reaped;
  out.timed_out = timed_out;
  out.stdout_text = std::move(captured);
  return out;
}

std::expected<RunningChild, std::string> RunningChild::start(const ChildSpec& child_spec) {
  ChildSpec copy = child_spec;
  if (copy.stdout_mode == StdoutMode::capture) {
    copy.stdout_mode = StdoutMode::discard;  // nobody would drain the pipe
  }
  auto started = spawn(copy);
  if (!started) {
    return std::unexpected(started.error());
  }
  return RunningChild(started->pid);
}

RunningChild::~RunningChild() {
  if (pid_ > 0) {
    kill_and_reap();
  }
}

std::expected<std::optional<ChildOutcome>, std::string> RunningChild::poll() {
  if (pid_ <= 0) {
    return std::unexpected(std::string("child already reaped"));
  }
  int status = 0;
  pid_t w;
  do {
    w = ::waitpid(pid_, &status, WNOHANG);
  } while (w < 0 && errno == EINTR);
  if (w < 0) {
    return std::unexpected(errno_text(errno));
  }
  if (w == 0) {
    return std::optional<ChildOutcome>{};
  }
  pid_ = -1;
  return std::optional<ChildOutcome>{outcome_from_status(status)};
}

void RunningChild::kill_and_reap() {
  if (pid_ <= 0) {
    return;
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::expected<std::filesystem::path, std::string> current_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return std::unexpected(ec.message());
  }
  return p;
}

}  // namespace velmora::host_query
