// Child programs through fork/exec with an error pipe, so a missing program is reported.
#include "platform/shell/opener.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::shell {

namespace {

std::string os_error(const std::string& program, int err) {
  return program + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& arg : argv) {
    out.push_back(const_cast<char*>(arg.c_str()));
  }
  out.push_back(nullptr);
  return out;
}

void redirect_null(int fd) {
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, fd);
  }
}

// Reads the child's exec errno from the pipe: 0 when exec succeeded (pipe closed empty).
int read_exec_error(int fd) {
  int err = 0;
  ssize_t n;
  do {
    n = ::read(fd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

}  // namespace

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) {
    return std::unexpected(std::string("no program given"));
  }
  auto args = c_argv(argv);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return std::unexpected(os_error(argv[0], errno));
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return std::unexpected(os_error(argv[0], err));
  }
  if (pid == 0) {
    // Intermediate child: a new session, then the grandchild execs and this one leaves, so the
    // program is adopted by init and never becomes our zombie.
    ::close(pipe_fds[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild < 0) {
      int err = errno;
      (void)!::write(pipe_fds[1], &err, sizeof err);
      ::_exit(127);
    }
    if (grandchild == 0) {
      redirect_null(STDIN_FILENO);
      ::execvp(args[0], args.data());
      int err = errno;
      (void)!::write(pipe_fds[1], &err, sizeof err);
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (int err = read_exec_error(pipe_fds[0]); err != 0) {
    return std::unexpected(os_error(argv[0], err));
  }
  return {};
}

std::expected<int, std::string> run_and_wait(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) {
    return std::unexpected(std::string("no program given"));
  }
  auto args = c_argv(argv);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return std::unexpected(os_error(argv[0], errno));
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return std::unexpected(os_error(argv[0], err));
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    redirect_null(STDIN_FILENO);
    redirect_null(STDOUT_FILENO);
    redirect_null(STDERR_FILENO);
    ::execvp(args[0], args.data());
    int err = errno;
    (void)!::write(pipe_fds[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  int exec_err = read_exec_error(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (exec_err != 0) {
    return std::unexpected(os_error(argv[0], exec_err));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> open_url_argv(const std::string& url) {
  return {"xdg-open", url};
}

std::vector<std::string> open_path_argv(const std::filesystem::path& path) {
  return {"gio", "open", path.string()};
}

std::vector<std::string> reveal_path_argv(const std::filesystem::path& path) {
  // The GVariant text of an array with one string: the URI holds no quote or backslash (it is
  // percent-encoded), so single quotes delimit it safely.
  return {"gdbus",
          "call",
          "--session",
          "--dest",
          "org.freedesktop.FileManager1",
          "--object-path",
          "/org/freedesktop/FileManager1",
          "--method",
          "org.freedesktop.FileManager1.ShowItems",
          "['" + file_uri(path) + "']",
          ""};
}

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool is_openable_url(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) {
    return false;
  }
  std::string scheme = url.substr(0, colon);
  for (auto& c : scheme) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (scheme == "http" || scheme == "https") {
    return url.compare(colon, 3, "://") == 0 && url.size() > colon + 3;
  }
  return scheme == "mailto" || scheme == "tel";
}

}  // namespace velmora::shell
