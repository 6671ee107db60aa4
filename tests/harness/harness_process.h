// Test helper: runs velmoracast_ipc_harness as a child with pipes on stdin and stdout, and reads
// its output lines with a deadline.
#pragma once

#include <chrono>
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
                          const std::vector<std::string>& launcher = {}) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) {
      return;
    }
    const std::string program = (velmora::testing::build_dir() / VELMORA_HARNESS_PATH).string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      if (!stderr_file.empty()) {
        if (FILE* f = std::fopen(stderr_file.c_str(), "w")) {
          ::dup2(fileno(f), STDERR_FILENO);
        }
      }
      ::close(in[1]);
      ::close(out[0]);
      std::vector<std::string> all = launcher;
      all.push_back(program);
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) {
        argv.push_back(a.data());
      }
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }

  ~HarnessProcess() {
    close_stdin();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      wait_exit(std::chrono::seconds(10));
      if (!exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (stdout_ >= 0) {
      ::close(stdout_);
    }
  }

  HarnessProcess(const HarnessProcess&) = delete;
  HarnessProcess& operator=(const HarnessProcess&) = delete;

  void send_signal(int sig) {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, sig);
    }
  }

  bool started() const { return pid_ > 0 && stdin_ >= 0; }

  pid_t pid() const { return pid_; }

  void write_line(const std::string& line) {
    std::string text = line + "\n";
    (void)!::write(stdin_, text.data(), text.size());
  }

  void close_stdin() {
    if (stdin_ >= 0) {
      ::close(stdin_);
      stdin_ = -1;
    }
  }

  // The next output line, or nullopt when the deadline passes or the stream ends.
  std::optional<std::string>
  read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t scanned = 0;  // a long line is searched once, not again for each chunk
    for (;;) {
      if (auto nl = buffer_.find('\n', scanned); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      scanned = buffer_.size();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return std::nullopt;
      }
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        continue;
      }
      char chunk[65536];
      ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) {
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The exit status once the child ended within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exited_) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return std::nullopt;
      }
      pollfd p{stdout_, POLLIN, 0};
      ::poll(&p, 1, 20);  // waits on the pipe, not a sleep: output also wakes it
      char chunk[4096];
      if (p.revents & POLLIN) {
        ssize_t n = ::read(stdout_, chunk, sizeof chunk);
        if (n > 0) {
          buffer_.append(chunk, static_cast<std::size_t>(n));
        }
      }
    }
    return status_;
  }

private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace velmora::harness::testing
