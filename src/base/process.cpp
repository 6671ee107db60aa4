// fork and execve with an error pipe, so a program that cannot start is reported with its errno.
// Everything the child needs is built before fork: after it only async-signal-safe calls run.
// A pidfd lets the waits sleep in poll() on the child and its output at once.
#include "base/process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/os_error.h"

extern char** environ;

namespace velmora::base {

namespace {

std::string start_error(const std::string& program, int err) {
  return program + ": " + os_error_text(err);
}

// The program's path: argv[0] itself when it holds a "/", else the first executable file of
// that name in `search` (searched as execvp does; an empty element is the current folder).
std::expected<std::string, int> find_program(const std::string& name, std::string_view search) {
  if (name.find('/') != std::string::npos) {
    return name;
  }
  int failure = ENOENT;
  while (true) {
    auto colon = search.find(':');
    std::string_view dir = search.substr(0, colon);
    std::string candidate = dir.empty() ? "./" + name : std::string(dir) + "/" + name;

    struct stat st {};

    if (::stat(candidate.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
      failure = EACCES;
    }
    if (colon == std::string_view::npos) {
      return std::unexpected(failure);
    }
    search.remove_prefix(colon + 1);
  }
}

struct Prepared {
  std::string path;
  std::vector<std::string> env_store;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

std::expected<Prepared, std::string>
prepare(const std::vector<std::string>& argv,
        const std::vector<std::pair<std::string, std::string>>& env) {
  if (argv.empty() || argv[0].empty()) {
    return std::unexpected(std::string("no program given"));
  }
  Prepared p;
  const char* inherited = std::getenv("PATH");
  std::string search = inherited != nullptr ? inherited : "/bin:/usr/bin";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (std::none_of(env.begin(), env.end(), [&](const auto& kv) { return kv.first == name; })) {
      p.env_store.emplace_back(entry);
    }
  }
  for (const auto& [name, value] : env) {
    p.env_store.push_back(name + "=" + value);
    if (name == "PATH") {
      search = value;
    }
  }
  auto path = find_program(argv[0], search);
  if (!path) {
    return std::unexpected(start_error(argv[0], path.error()));
  }
  p.path = std::move(*path);
  for (const auto& arg : argv) {
    p.argv.push_back(const_cast<char*>(arg.c_str()));
  }
  p.argv.push_back(nullptr);
  for (auto& entry : p.env_store) {
    p.envp.push_back(entry.data());
  }
  p.envp.push_back(nullptr);
  return p;
}

// The child side, before exec: default dispositions and an empty mask, whatever the parent set
// up for its own threads (a blocked SIGTERM would survive exec and make the child unstoppable).
void reset_signals() {
  struct sigaction dfl {};

  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    ::sigaction(sig, &dfl, nullptr);  // fails harmlessly for SIGKILL, SIGSTOP and libc's own
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Makes `fd` the child's `target` descriptor, without close-on-exec.
void install_fd(int fd, int target) {
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

void install_null(int target) {
  int fd = ::open("/dev/null", (target == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
  if (fd >= 0) {
    install_fd(fd, target);
  }
}

[[noreturn]] void exec_or_report(const Prepared& p, int error_fd) {
  ::execve(p.path.c_str(), p.argv.data(), p.envp.data());
  int err = errno;
  (void)!::write(error_fd, &err, sizeof err);
  ::_exit(127);
}

// The child's exec errno from the error pipe: 0 once exec closed it empty.
int read_exec_error(int fd) {
  int err = 0;
  ssize_t n;
  do {
    n = ::read(fd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

// Sockets and files of the parent (Asio opens its sockets without O_CLOEXEC) must not stay
// open in a child: a child that outlives a server would keep its port bound. A child that
// execs gets them marked close-on-exec; one that runs our own code has them closed. `keep`
// (ascending) stays as it is. Async-signal-safe: `keep` and `open_max` are made before fork.
enum class Drop { on_exec, now };

void drop_inherited_fds(Drop drop, const std::vector<int>& keep, long open_max) {
  // Without close_range (kernels before 5.9) each descriptor below the limit is taken alone.
  const unsigned limit = open_max > 3 ? static_cast<unsigned>(open_max) : 1024U;
  const auto drop_range = [drop, limit](unsigned first, unsigned last) {
    if (first > last) {
      return;
    }
    const unsigned flags = drop == Drop::on_exec ? CLOSE_RANGE_CLOEXEC : 0U;
    if (::close_range(first, last, static_cast<int>(flags)) == 0) {
      return;
    }
    for (unsigned fd = first; fd <= last && fd < limit; ++fd) {
      if (drop == Drop::on_exec) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
      } else {
        ::close(static_cast<int>(fd));
      }
    }
  };
  unsigned first = 3;
  for (int fd : keep) {
    if (fd >= static_cast<int>(first)) {
      drop_range(first, static_cast<unsigned>(fd) - 1);
      first = static_cast<unsigned>(fd) + 1;
    }
  }
  drop_range(first, ~0U);
}

std::vector<int> ascending(std::vector<int> fds) {
  std::ranges::sort(fds);
  return fds;
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

ExitStatus status_from(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) {
    out.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

// Whether the child has ended, leaving it unreaped; a child that cannot be waited for counts as
// ended, and the reap reports why.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  return r < 0 || info.si_pid == pid;
}

}  // namespace

std::expected<Process, std::string> Process::spawn(const ProcessSpec& launch) {
  auto prepared = prepare(launch.argv, launch.env);
  if (!prepared) {
    return std::unexpected(prepared.error());
  }
  const std::string& program = launch.argv[0];
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int error_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd :
         {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &error_pipe[0], &error_pipe[1]}) {
      close_fd(*fd);
    }
  };
  if ((launch.stdout_mode == Stdio::capture && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (launch.stderr_mode == Stdio::capture && ::pipe2(err_pipe, O_CLOEXEC) != 0) ||
      ::pipe2(error_pipe, O_CLOEXEC) != 0) {
    int err = errno;
    close_all();
    return std::unexpected(start_error(program, err));
  }
  const pid_t parent = ::getpid();
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const std::vector<int> kept = ascending(launch.kept_fds);
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    close_all();
    return std::unexpected(start_error(program, err));
  }
  if (pid == 0) {
    if (launch.own_group) {
      ::setpgid(0, 0);
    }
    if (launch.parent_death_signal != 0) {
      ::prctl(PR_SET_PDEATHSIG, launch.parent_death_signal);
      if (::getppid() != parent) {
        ::_exit(127);  // the parent died before the signal was armed
      }
    }
    reset_signals();
    if (!launch.working_dir.empty() && ::chdir(launch.working_dir.c_str()) != 0) {
      int err = errno;
      (void)!::write(error_pipe[1], &err, sizeof err);
      ::_exit(127);
    }
    auto place = [](Stdio mode, int pipe_end, int target) {
      if (mode == Stdio::null || (mode == Stdio::capture && pipe_end < 0)) {
        install_null(target);
      } else if (mode == Stdio::capture) {
        install_fd(pipe_end, target);
      }
    };
    place(launch.stdin_mode == Stdio::inherit ? Stdio::inherit : Stdio::null, -1, STDIN_FILENO);
    place(launch.stdout_mode, out_pipe[1], STDOUT_FILENO);
    place(launch.stderr_mode, err_pipe[1], STDERR_FILENO);
    drop_inherited_fds(Drop::on_exec, kept, open_max);  // the error pipe is close-on-exec anyway
    exec_or_report(*prepared, error_pipe[1]);
  }
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(error_pipe[1]);
  int exec_err = read_exec_error(error_pipe[0]);
  if (exec_err != 0) {
    close_all();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(start_error(program, exec_err));
  }
  Process child;
  child.pid_ = pid;
  child.own_group_ = launch.own_group;
  child.out_fd_ = out_pipe[0];
  child.err_fd_ = err_pipe[0];
  for (int fd : {child.out_fd_, child.err_fd_}) {
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  // Without a pidfd (an old kernel) the waits fall back to short polls.
  child.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return child;
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)), err_fd_(std::exchange(other.err_fd_, -1)),
      own_group_(other.own_group_), status_(std::move(other.status_)), out_(std::move(other.out_)),
      err_(std::move(other.err_)) {
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Process gone(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    own_group_ = other.own_group_;
    status_ = std::move(other.status_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

Process::~Process() {
  if (pid_ > 0 && !status_) {
    signal(SIGKILL);
    (void)reap();
  }
  close_fds();
}

void Process::close_fds() {
  close_fd(pidfd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

void Process::signal(int sig) const {
  if (pid_ > 0 && !status_) {
    ::kill(own_group_ ? -pid_ : pid_, sig);
  }
}

// Sleeps up to `timeout_ms` (-1: no limit) for the child to end or output to arrive, and
// takes in what arrived.
void Process::read_ready(int timeout_ms) {
  pollfd fds[3];
  nfds_t count = 0;
  if (pidfd_ >= 0) {
    fds[count++] = {pidfd_, POLLIN, 0};
  } else if (timeout_ms < 0 || timeout_ms > 10) {
    timeout_ms = 10;
  }
  for (int fd : {out_fd_, err_fd_}) {
    if (fd >= 0) {
      fds[count++] = {fd, POLLIN, 0};
    }
  }
  if (::poll(fds, count, timeout_ms) > 0) {
    drain();
  }
}

// Reads what the pipes hold now; a closed pipe is let go.
void Process::drain() {
  char buf[65536];
  for (auto [fd, text] : {std::pair{&out_fd_, &out_}, std::pair{&err_fd_, &err_}}) {
    while (*fd >= 0) {
      ssize_t n = ::read(*fd, buf, sizeof buf);
      if (n > 0) {
        text->append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        break;
      }
      close_fd(*fd);  // end of file, or a pipe that cannot be read
    }
  }
}

bool Process::wait_until(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  while (true) {
    if (pid_ <= 0 || status_ || has_exited(pid_)) {
      return true;
    }
    int timeout_ms = -1;
    if (deadline != steady_clock::time_point::max()) {
      auto now = steady_clock::now();
      if (now >= deadline) {
        return false;
      }
      auto left = duration_cast<milliseconds>(deadline - now + milliseconds(1)).count();
      timeout_ms = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    read_ready(timeout_ms);
  }
}

std::expected<ExitStatus, std::string> Process::reap() {
  if (status_ || pid_ <= 0) {
    return status_.value_or(ExitStatus{});
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  int err = errno;
  status_ = r == pid_ ? status_from(status) : ExitStatus{};
  close_fd(pidfd_);
  if (r != pid_) {
    return std::unexpected("waitpid: " + os_error_text(err));
  }
  return *status_;
}

std::expected<std::optional<ExitStatus>, std::string> Process::try_wait() {
  if (status_) {
    return status_;
  }
  if (pid_ <= 0) {
    return std::unexpected(std::string("no child"));
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    return std::unexpected("waitpid: " + os_error_text(errno));
  }
  if (r == 0) {
    return std::optional<ExitStatus>{};
  }
  status_ = status_from(status);
  close_fd(pidfd_);
  return status_;
}

Finished Process::finish(bool timed_out) {
  drain();
  close_fds();
  return Finished{status_.value_or(ExitStatus{}), timed_out, std::move(out_), std::move(err_)};
}

std::expected<Finished, std::string> Process::wait() {
  if (pid_ <= 0) {
    return std::unexpected(std::string("no child"));
  }
  wait_until(std::chrono::steady_clock::time_point::max());
  if (auto reaped = reap(); !reaped) {
    return std::unexpected(reaped.error());
  }
  return finish(false);
}

std::expected<Finished, std::string> Process::wait_for(std::chrono::milliseconds limit,
                                                       std::chrono::milliseconds grace) {
  if (pid_ <= 0) {
    return std::unexpected(std::string("no child"));
  }
  if (wait_until(std::chrono::steady_clock::now() + limit)) {
    if (auto reaped = reap(); !reaped) {
      return std::unexpected(reaped.error());
    }
    return finish(false);
  }
  stop(grace);
  return finish(true);
}

ExitStatus Process::stop(std::chrono::milliseconds grace) {
  if (status_ || pid_ <= 0) {
    return status_.value_or(ExitStatus{});
  }
  signal(SIGTERM);
  wait_until(std::chrono::steady_clock::now() + grace);
  // The child is at most a zombie here, so its group id cannot have been handed on.
  signal(SIGKILL);
  return reap().value_or(ExitStatus{});
}

std::expected<ForkedResult, std::string> run_forked(const std::function<std::string()>& work,
                                                    std::chrono::milliseconds limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return std::unexpected("pipe: " + os_error_text(errno));
  }
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const std::vector<int> result_fd{fds[1]};
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected("fork: " + os_error_text(err));
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    drop_inherited_fds(Drop::now, result_fd, open_max);
    int code = 0;
    try {
      std::string out = work();
      for (std::size_t at = 0; at < out.size();) {
        ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
        if (n <= 0) {
          ::_exit(1);
        }
        at += static_cast<std::size_t>(n);
      }
    } catch (...) {
      code = 1;
    }
    ::_exit(code);  // no destructors, no atexit: they belong to the parent
  }
  ::close(fds[1]);
  ForkedResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char chunk[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      continue;  // the deadline is checked above
    }
    ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;  // the copy has closed its end: it is ending
    }
    result.out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (result.timed_out) {
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.failed = !result.timed_out && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return result;
}

std::expected<Finished, std::string> run(const ProcessSpec& launch,
                                         std::optional<std::chrono::milliseconds> limit,
                                         std::chrono::milliseconds grace) {
  auto child = Process::spawn(launch);
  if (!child) {
    return std::unexpected(child.error());
  }
  return limit ? child->wait_for(*limit, grace) : child->wait();
}

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
  auto prepared = prepare(argv, {});
  if (!prepared) {
    return std::unexpected(prepared.error());
  }
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
    return std::unexpected(start_error(argv[0], errno));
  }
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(error_pipe[0]);
    ::close(error_pipe[1]);
    return std::unexpected(start_error(argv[0], err));
  }
  if (pid == 0) {
    // The intermediate child: a new session, then the program starts in a grandchild and this
    // one leaves, so init adopts the program and it never becomes our zombie.
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      reset_signals();
      install_null(STDIN_FILENO);
      drop_inherited_fds(Drop::on_exec, {}, open_max);
      exec_or_report(*prepared, error_pipe[1]);
    }
    if (grandchild < 0) {
      int err = errno;
      (void)!::write(error_pipe[1], &err, sizeof err);
    }
    ::_exit(0);
  }
  ::close(error_pipe[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (int err = read_exec_error(error_pipe[0]); err != 0) {
    return std::unexpected(start_error(argv[0], err));
  }
  return {};
}

std::expected<std::filesystem::path, std::string> current_exe() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return std::unexpected(ec.message());
  }
  return path;
}

}  // namespace velmora::base
