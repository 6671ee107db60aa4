#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/process.h"

namespace velmora::base {
namespace {

using namespace std::chrono_literals;

ProcessSpec shell(const std::string& script, std::vector<std::string> args = {}) {
  ProcessSpec launch;
  launch.argv = {"/bin/sh", "-c", script, "sh"};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.stdout_mode = Stdio::capture;
  return launch;
}

ProcessSpec program(std::vector<std::string> argv) {
  ProcessSpec launch;
  launch.argv = std::move(argv);
  return launch;
}

// Ended (gone or a zombie) within `bound`; a bound, not a timing claim: the wait is on the
// process itself.
bool ends_within(pid_t pid, std::chrono::milliseconds bound) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    return errno == ESRCH;
  }
  pollfd p{fd, POLLIN, 0};
  bool ended = ::poll(&p, 1, static_cast<int>(bound.count())) == 1;
  ::close(fd);
  return ended;
}

// A pipe a child writes one line to. Children keep none of our descriptors, so a program opens
// the write end by its path under /proc; a forked copy of this process uses the number.
class ReadyPipe {
public:
  ReadyPipe() { EXPECT_EQ(::pipe(fds_), 0); }

  ~ReadyPipe() {
    ::close(fds_[0]);
    close_write_end();
  }

  std::string write_path() const {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fds_[1]);
  }

  int write_fd() const { return fds_[1]; }

  void close_write_end() {
    if (fds_[1] >= 0) {
      ::close(fds_[1]);
      fds_[1] = -1;
    }
  }

  // The write end stays open until the child has had its 10 s to open it by path.
  std::string read_line() {
    std::string line;
    char c;
    pollfd p{fds_[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) == 1 && ::read(fds_[0], &c, 1) == 1 && c != '\n') {
      line += c;
    }
    close_write_end();
    return line;
  }

private:
  int fds_[2] = {-1, -1};
};

struct TempDir {
  std::filesystem::path path;

  TempDir() {
    char tmpl[] = "/tmp/velmora-base-XXXXXX";
    path = ::mkdtemp(tmpl);
  }

  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(Process, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> args = {"a b",   "'q'", "\"d\"", "-n",         "--",      "",
                                         "$(id)", "*",   "a\\b",  "; rm -rf x", "\xC3\xA9"};
  auto done = run(shell("for a; do printf '%s\\0' \"$a\"; done", args));
  ASSERT_TRUE(done) << done.error();
  std::vector<std::string> got;
  for (std::size_t at = 0; at < done->out.size();) {
    auto end = done->out.find('\0', at);
    got.push_back(done->out.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(got, args);
}

TEST(Process, ExitStatuses) {
  struct Case {
    const char* script;
    std::optional<int> code;
    int signal;
    int shell_code;
  };

  const Case cases[] = {
      {"exit 0", 0, 0, 0},
      {"exit 7", 7, 0, 7},
      {"exit 255", 255, 0, 255},
      {"kill -TERM $$", std::nullopt, SIGTERM, 128 + SIGTERM},
      {"kill -KILL $$", std::nullopt, SIGKILL, 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    auto done = run(shell(c.script));
    ASSERT_TRUE(done) << c.script;
    EXPECT_EQ(done->status.code, c.code) << c.script;
    EXPECT_EQ(done->status.signal, c.signal) << c.script;
    EXPECT_EQ(done->status.shell_code(), c.shell_code) << c.script;
    EXPECT_FALSE(done->timed_out) << c.script;
  }
}

TEST(Process, StartFailuresNameTheProgramAndTheSystemError) {
  TempDir dir;
  std::ofstream(dir.path / "not-executable") << "#!/bin/sh\n";

  struct Case {
    std::vector<std::string> argv;
    std::string error;
  };

  const Case cases[] = {
      {{"velmora-no-such-program-xyz"},
       "velmora-no-such-program-xyz: No such file or directory (os error 2)"},
      {{"/nonexistent/prog", "x"}, "/nonexistent/prog: No such file or directory (os error 2)"},
      {{(dir.path / "not-executable").string()},
       (dir.path / "not-executable").string() + ": Permission denied (os error 13)"},
      {{dir.path.string()}, dir.path.string() + ": Permission denied (os error 13)"},
      {{}, "no program given"},
      {{""}, "no program given"},
  };
  for (const auto& c : cases) {
    auto started = Process::spawn(program(c.argv));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
    EXPECT_EQ(spawn_detached(c.argv).error(), c.error);
  }
}

TEST(Process, ChildStartsInItsWorkingFolder) {
  const auto dir = std::filesystem::temp_directory_path();
  auto launch = shell("pwd");
  launch.working_dir = dir;
  auto done = run(launch);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->out, std::filesystem::canonical(dir).string() + "\n");

  launch.working_dir = "/nonexistent/velmora-folder";
  auto refused = Process::spawn(launch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "/bin/sh: No such file or directory (os error 2)");
}

TEST(Process, EnvironmentAdditionsAndTheChildsPath) {
  TempDir dir;
  auto tool = dir.path / "velmora-test-tool";
  std::ofstream(tool) << "#!/bin/sh\nprintf '%s|%s' \"$VELMORA_T\" \"$HOME\"\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  std::ofstream(dir.path / "velmora-not-executable") << "#!/bin/sh\n";

  ProcessSpec launch;
  launch.argv = {"velmora-test-tool"};
  launch.env = {
      {"VELMORA_T", "a b"}, {"HOME", "/replaced"}, {"PATH", "/nonexistent:" + dir.path.string()}};
  launch.stdout_mode = Stdio::capture;
  auto done = run(launch);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->out, "a b|/replaced");

  launch.argv = {"velmora-not-executable"};
  EXPECT_EQ(run(launch).error(), "velmora-not-executable: Permission denied (os error 13)");
}

TEST(Process, StreamsAreCapturedApartAndStdinIsEmpty) {
  auto launch = shell("cat; printf out; printf err >&2");
  launch.stderr_mode = Stdio::capture;
  auto done = run(launch);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->out, "out");
  EXPECT_EQ(done->err, "err");

  launch.stderr_mode = Stdio::null;
  done = run(launch);
  EXPECT_EQ(done->out, "out");
  EXPECT_EQ(done->err, "");
}

TEST(Process, LargeOutputOnBothStreamsDoesNotBlockTheChild) {
  auto launch = shell("head -c 1000000 /dev/zero; head -c 700000 /dev/zero >&2; echo end");
  launch.stderr_mode = Stdio::capture;
  auto done = run(launch, 60s);
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->timed_out);
  EXPECT_EQ(done->out.size(), 1000004u);
  EXPECT_EQ(done->err.size(), 700000u);
}

TEST(Process, ChildGetsItsOwnGroupUnlessAskedNot) {
  for (bool own : {true, false}) {
    auto launch = shell("exec sleep 30");
    launch.own_group = own;
    auto child = Process::spawn(launch);
    ASSERT_TRUE(child);
    EXPECT_EQ(::getpgid(child->pid()), own ? child->pid() : ::getpgrp());
    auto running = child->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);
    EXPECT_EQ(child->stop(5s).signal, SIGTERM);
    EXPECT_EQ(child->try_wait()->value().signal, SIGTERM);
  }
}

TEST(Process, ChildStartsWithDefaultSignalsWhateverTheParentBlocks) {
  // The application blocks SIGTERM in its threads for its signal waiter.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t old;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  auto child = Process::spawn(shell("exec sleep 30"));
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->stop(10s).signal, SIGTERM);  // not the SIGKILL after the grace
}

TEST(Process, DeadlineStopsAChildThatEndsOnSigterm) {
  auto done = run(shell("echo started; exec sleep 30"), 100ms);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->timed_out);
  EXPECT_FALSE(done->status.code);
  EXPECT_EQ(done->status.signal, SIGTERM);
  EXPECT_EQ(done->out, "started\n");  // what it wrote before the deadline is kept
}

TEST(Process, DeadlineKillsTheWholeGroupWhenSigtermIsIgnored) {
  ReadyPipe ready;
  // The helper inherits the ignored SIGTERM too; only SIGKILL to the group ends both.
  auto child =
      Process::spawn(shell("trap '' TERM; sleep 1000 & echo $! >\"$1\"; while :; do sleep 1; done",
                           {ready.write_path()}));
  ASSERT_TRUE(child) << child.error();
  pid_t helper = std::stoi(ready.read_line());  // the trap is set once this arrives
  auto done = child->wait_for(50ms, 100ms);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->timed_out);
  EXPECT_EQ(done->status.signal, SIGKILL);
  EXPECT_TRUE(ends_within(helper, 10s));
}

TEST(Process, StopEndsHelpersLeftInTheGroup) {
  ReadyPipe ready;
  auto child = Process::spawn(
      // The helper ignores SIGTERM; the shell takes it again before it says it is ready.
      shell("trap '' TERM; sleep 1000 & h=$!; trap - TERM; echo $h >\"$1\"; wait",
            {ready.write_path()}));
  ASSERT_TRUE(child);
  pid_t helper = std::stoi(ready.read_line());
  EXPECT_EQ(child->stop(5s).signal, SIGTERM);  // the shell ends at once, its helper does not
  EXPECT_TRUE(ends_within(helper, 10s));
}

TEST(Process, DroppingARunningChildKillsAndReapsIt) {
  pid_t pid = -1;
  {
    auto child = Process::spawn(shell("exec sleep 30"));
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);  // reaped already: not our child any more
  EXPECT_EQ(errno, ECHILD);
}

// A child started while a server socket is open must not keep its port once the server closes
// it, whether the child runs a program, runs detached or runs our own code in a fork.
TEST(Process, ChildrenKeepNoneOfTheParentsDescriptors) {
  const auto bound_socket = [](std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);  // no close-on-exec, as Asio opens them
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  const auto port_of = [](int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
  };
  const auto rebinds_after_close = [&](const std::function<void()>& start_child) {
    int fd = bound_socket(0);
    EXPECT_GE(fd, 0);
    const std::uint16_t port = port_of(fd);
    start_child();
    ::close(fd);
    int again = bound_socket(port);
    const bool free = again >= 0;
    if (free) {
      ::close(again);
    }
    return free;
  };

  std::optional<Process> child;
  EXPECT_TRUE(rebinds_after_close([&] {
    auto started = Process::spawn(program({"sleep", "30"}));
    ASSERT_TRUE(started) << started.error();
    child.emplace(std::move(*started));
  }));
  child.reset();

  ReadyPipe ready;
  EXPECT_TRUE(rebinds_after_close([&] {
    ASSERT_TRUE(spawn_detached(
        {"/bin/sh", "-c", "echo $$ >\"$1\"; exec sleep 30", "sh", ready.write_path()}));
  }));
  ::kill(std::stoi(ready.read_line()), SIGKILL);

  // The work says by a file that it runs (the parent's descriptors are gone by then), and
  // outlives the rebind: it ends only at its limit.
  const std::string running =
      (std::filesystem::temp_directory_path() / ("velmora-forked-" + std::to_string(::getpid())))
          .string();
  std::thread forked;
  EXPECT_TRUE(rebinds_after_close([&] {
    forked = std::thread([&running] {
      (void)run_forked(
          [&running] {
            std::ofstream(running) << "running";
            ::sleep(30);
            return std::string();
          },
          std::chrono::milliseconds(3000));
    });
    while (!std::filesystem::exists(running)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }));
  forked.join();
  std::filesystem::remove(running);
}

TEST(Process, ChildEndsWhenTheParentDies) {
  ReadyPipe pipe;
  pid_t parent = ::fork();
  if (parent == 0) {
    // Stands in for the application: starts a child and dies without any clean-up.
    auto child = Process::spawn(program({"sleep", "30"}));
    std::string line = std::to_string(child ? child->pid() : -1) + "\n";
    (void)!::write(pipe.write_fd(), line.data(), line.size());
    ::_exit(0);
  }
  pid_t child = std::stoi(pipe.read_line());
  ::waitpid(parent, nullptr, 0);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(ends_within(child, 10s));
}

TEST(Process, DetachedProgramRunsInASessionOfItsOwn) {
  ReadyPipe ready;
  ASSERT_TRUE(spawn_detached(
      {"/bin/sh", "-c", "echo $$ >\"$1\"; exec sleep 30", "sh", ready.write_path()}));
  pid_t program = std::stoi(ready.read_line());
  EXPECT_NE(::getsid(program), ::getsid(0));
  // Not our child: nothing here can wait for it.
  EXPECT_EQ(::waitpid(program, nullptr, WNOHANG), -1);
  ::kill(program, SIGKILL);
}

TEST(RunForked, AnswersTheTextOrStopsAtTheLimit) {
  auto answered = run_forked([] { return std::string(100000, 'x'); }, std::chrono::seconds(20));
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->out, std::string(100000, 'x')) << "more than one pipe's worth";
  EXPECT_FALSE(answered->timed_out);
  EXPECT_FALSE(answered->failed);

  auto thrown =
      run_forked([]() -> std::string { throw std::runtime_error("no"); }, std::chrono::seconds(20));
  ASSERT_TRUE(thrown);
  EXPECT_TRUE(thrown->failed);

  // A copy that never ends is killed at the limit and reaped.
  auto stuck = run_forked(
      [] {
        ::pause();
        return std::string();
      },
      std::chrono::milliseconds(100));
  ASSERT_TRUE(stuck);
  EXPECT_TRUE(stuck->timed_out);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
}  // namespace velmora::base
