#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/child_processes.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

// Gone, or a zombie nobody has reaped yet: either way it no longer runs.
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return true;
  }
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (has_ended(pid)) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return has_ended(pid);
}

TEST(ChildProcesses, StartFailuresNameTheProgramAndTheSystemError) {
  ChildProcesses children;
  auto missing = children.spawn({"velmora-no-such-program-xyz"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "velmora-no-such-program-xyz: No such file or directory (os error 2)");
  EXPECT_FALSE(children.spawn({}));
  EXPECT_TRUE(children.running().empty());
}

TEST(ChildProcesses, ChildGetsItsOwnGroupAndTheExtraEnvironment) {
  ChildProcesses children;
  auto pid =
      children.spawn({"sh", "-c", "test \"$VELMORA_T\" = 'a b' && test $(ps -o pgid= $$) -eq $$"},
                     {.env = {"VELMORA_T=a b"}});
  ASSERT_TRUE(pid) << pid.error();
  auto code = children.wait(*pid);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

TEST(ChildProcesses, StopAllEndsChildrenThatIgnoreTheFirstSignal) {
  ChildProcesses children;
  auto polite = children.spawn({"sleep", "30"});
  char tmpl[] = "/tmp/velmora-trap-XXXXXX";
  std::string ready = std::string(::mkdtemp(tmpl)) + "/ready";
  auto stubborn = children.spawn(
      {"sh", "-c", "trap '' TERM; touch \"$0\"; while :; do sleep 0.05; done", ready});
  ASSERT_TRUE(polite && stubborn);
  // Only once the trap is set does the stop have to fall back to SIGKILL.
  for (int i = 0; i < 1000 && ::access(ready.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(::access(ready.c_str(), F_OK), 0);
  EXPECT_EQ(children.running().size(), 2u);
  children.stop_all(200ms);
  EXPECT_TRUE(children.running().empty());
  EXPECT_TRUE(has_ended(*polite));
  EXPECT_TRUE(has_ended(*stubborn));
  std::filesystem::remove_all(std::filesystem::path(ready).parent_path());
}

TEST(ChildProcesses, ChildrenEndWhenTheApplicationDies) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t app = ::fork();
  if (app == 0) {
    // Stands in for the application: starts a child and dies without any clean-up.
    ::close(fds[0]);
    ChildProcesses children;
    auto pid = children.spawn({"sleep", "30"});
    pid_t value = pid ? *pid : -1;
    (void)!::write(fds[1], &value, sizeof value);
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t child = -1;
  ASSERT_EQ(::read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(app, &status, 0);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(ends_within(child, 5000ms));
}

}  // namespace
}  // namespace velmora::app
