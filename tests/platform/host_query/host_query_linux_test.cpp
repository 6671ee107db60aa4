// The Linux host query runs each query in a forked copy of the test program: the answers come
// back, and a query past its limit leaves neither a thread nor a child behind.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/process.h"
#include "platform/host_query/host_query.h"

namespace velmora::host_query {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
  fs::path path;

  TempDir() {
    char tmpl[] = "/tmp/velmora-host-query-XXXXXX";
    path = ::mkdtemp(tmpl);
  }

  ~TempDir() { fs::remove_all(path); }
};

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

LinuxHostQueryRoots roots_in(const fs::path& dir) {
  LinuxHostQueryRoots roots;
  roots.etc = dir / "etc";
  roots.proc = dir / "proc";
  roots.sys = dir / "sys";
  fs::create_directories(roots.etc);
  fs::create_directories(roots.proc);
  fs::create_directories(roots.sys);
  return roots;
}

TEST(LinuxHostQuery, AQueryPastItsLimitLeavesNoThreadAndNoChildBehind) {
  TempDir dir;
  auto roots = roots_in(dir.path);
  // Opening a FIFO for reading blocks until a writer comes: the query hangs in the kernel.
  fs::path fifo = roots.etc / "os-release";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  roots.time_limit = 200ms;
  auto host = make_linux_host_query(roots);
  const std::size_t threads = thread_count();

  EXPECT_FALSE(host->os_info_text());

  EXPECT_EQ(thread_count(), threads);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child is left, or its zombie";
  EXPECT_EQ(errno, ECHILD);
  // Nobody is left waiting to read the FIFO.
  EXPECT_EQ(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), -1);
  EXPECT_EQ(errno, ENXIO);
}

TEST(LinuxHostQuery, TheQueryCopyFindsThisProgramButNotItself) {
  // The copy runs this very program, so it must leave its own process out of the list.
  auto exe = base::current_exe();
  ASSERT_TRUE(exe);
  auto found = make_linux_host_query()->list_processes(exe->filename().string());
  ASSERT_TRUE(found) << found.error();
  const std::string self =
      "\"" + exe->filename().string() + "\",\"" + std::to_string(::getpid()) + "\"";
  EXPECT_NE(found->find(self), std::string::npos) << *found;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "the copy is reaped";
}

TEST(LinuxHostQuery, MonitorFailuresComeBackAsText) {
  const char* display = std::getenv("DISPLAY");
  std::string saved = display != nullptr ? display : "";
  ::setenv("DISPLAY", ":velmora-none", 1);  // the query's copy sees it
  auto monitors = make_linux_host_query()->list_monitors();
  if (display != nullptr) {
    ::setenv("DISPLAY", saved.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  ASSERT_FALSE(monitors);
  EXPECT_EQ(monitors.error(), "cannot open X display");
}

}  // namespace
}  // namespace velmora::host_query
