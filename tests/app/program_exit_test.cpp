// The real program quits cleanly on SIGTERM once GStreamer's main-loop thread runs: that thread
// waits for GLib's default context, which GTK gives up when its loop ends, and must be gone by
// then (it used to take the context and run the window's sources, and WebKit aborted).
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fakes/build_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Reads the child's output until `marker` shows up or the output ends; the text read.
std::string read_until(int fd, const std::string& marker) {
  std::string seen;
  char chunk[4096];
  while (seen.find(marker) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60'000) <= 0) {
      break;
    }
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      break;
    }
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  return seen;
}

TEST(ProgramExit, SigtermAfterGStreamerStartedExitsWithZero) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server (Xvfb)";
  char tmpl[] = "/tmp/velmora-exit-XXXXXX";
  fs::path home = ::mkdtemp(tmpl);
  std::string program = (velmora::testing::build_dir() / "src/app/velmoracast_desktop").string();
  std::vector<std::string> env_text = {
      "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(),
      "DISPLAY=" + std::string(std::getenv("DISPLAY")),
      // No session bus: no other instance to hand over to.
      "DBUS_SESSION_BUS_ADDRESS=disabled:", "NO_AT_BRIDGE=1", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env_text) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  char* argv[] = {program.data(), nullptr};

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(spawned, 0);

  // The page asks for the GStreamer prewarm as it loads; the loop thread starts after it.
  std::string seen = read_until(out[0], "Starting GLib MainLoop for GStreamer promises");
  bool started = seen.find("Starting GLib MainLoop") != std::string::npos;
  ::kill(pid, SIGTERM);
  read_until(out[0], "\x01never");  // drain until the program closes its output
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  fs::remove_all(home);
  ASSERT_TRUE(started) << seen;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << seen;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
