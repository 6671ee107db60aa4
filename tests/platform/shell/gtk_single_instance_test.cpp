// Single instance over the session bus: a second start hands its arguments and working folder
// to the first instance and ends with 0. Needs DISPLAY and DBUS_SESSION_BUS_ADDRESS.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child start(const std::vector<std::string>& args, const char* cwd) {
  int fds[2];
  if (::pipe(fds) != 0) {
    return {};
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    if (cwd != nullptr && ::chdir(cwd) != 0) {
      ::_exit(126);
    }
    std::vector<char*> argv;
    std::string program = VELMORA_INSTANCE_PROBE;
    argv.push_back(program.data());
    for (auto& a : const_cast<std::vector<std::string>&>(args)) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

std::string read_line(int fd, int timeout_ms) {
  std::string line;
  char c = 0;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0 || ::read(fd, &c, 1) != 1 || c == '\n') {
      return line;
    }
    line += c;
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GtkSingleInstance, SecondStartHandsOverAndEndsWithZero) {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs DISPLAY and a session bus";
  }
  std::string id = "tv.zuno.velmora.test.p" + std::to_string(::getpid());
  auto first = start({id}, nullptr);
  ASSERT_GT(first.pid, 0);
  ASSERT_EQ(read_line(first.out, 60000), "READY");
  auto second = start({id, "--autostart", "a b"}, "/tmp");
  EXPECT_EQ(wait_for(second.pid), 0);
  EXPECT_EQ(read_line(first.out, 30000), "SECOND " + std::string(VELMORA_INSTANCE_PROBE) + "|" +
                                             id + "|--autostart|a b CWD /tmp");
  EXPECT_EQ(wait_for(first.pid), 0);
  ::close(first.out);
  ::close(second.out);
}

}  // namespace
