#include "tests/harness/harness_process.h"

#include <cstdio>

namespace velmora::harness::testing {

HarnessProcess::HarnessProcess(const std::filesystem::path& program_path,
                               const std::vector<std::string>& args,
                               const std::string& stderr_file,
                               const std::vector<std::string>& launcher) {
  int in[2];
  int out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) {
    return;
  }
  const std::string program = program_path.string();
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

HarnessProcess::~HarnessProcess() {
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

void HarnessProcess::send_signal(int sig) {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, sig);
  }
}

void HarnessProcess::write_line(const std::string& line) {
  std::string text = line + "\n";
  (void)!::write(stdin_, text.data(), text.size());
}

void HarnessProcess::close_stdin() {
  if (stdin_ >= 0) {
    ::close(stdin_);
    stdin_ = -1;
  }
}

std::optional<std::string> HarnessProcess::read_line(std::chrono::milliseconds timeout) {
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

std::optional<int> HarnessProcess::wait_exit(std::chrono::milliseconds timeout) {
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

}  // namespace velmora::harness::testing
