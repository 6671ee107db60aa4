// The real back end in a child process, started over a temporary data folder: clean start and
// tray quit, kill -9, an older recorded version, kill -SEGV and the fatal path.
#include <csignal>
#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.h"

namespace velmora::diagnostics {
namespace {

using testing::read_all;

class ProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora_proc_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    logs_ = dir_ / "data" / "tv.zuno.velmora.cast.pc" / "logs";
  }

  void TearDown() override { std::filesystem::remove_all(dir_); }

  struct Run {
    int status = 0;
    std::string out;
  };

  // Starts the driver; with `signal_after_ready` it waits for "ready" and sends that signal.
  Run start(const char* then, int signal_after_ready = 0) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      std::string data = dir_.string();
      ::execl(VELMORA_DIAGNOSTICS_DRIVER, VELMORA_DIAGNOSTICS_DRIVER, "--data-dir", data.c_str(),
              "--then", then, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    Run run;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof(buf))) > 0) {
      run.out.append(buf, static_cast<std::size_t>(n));
      if (signal_after_ready != 0 && run.out.find("ready\n") != std::string::npos) {
        ::kill(pid, signal_after_ready);
        signal_after_ready = 0;
      }
    }
    ::close(fds[0]);
    ::waitpid(pid, &run.status, 0);
    return run;
  }

  json::Value read_log_json(const char* name) const {
    auto v = json::parse(read_all(logs_ / name));
    EXPECT_TRUE(v) << name;
    return v ? *v : json::Value();
  }

  json::Value report_of(const Run& run) const {
    auto line = run.out.substr(0, run.out.find('\n'));
    auto v = json::parse(line);
    EXPECT_TRUE(v) << run.out;
    return v ? *v : json::Value();
  }

  std::filesystem::path dir_;
  std::filesystem::path logs_;
};

bool exited_cleanly(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(ProcessTest, CleanStartAndTrayQuit) {
  auto run = start("tray-quit");
  ASSERT_TRUE(exited_cleanly(run.status)) << run.status;
  auto session = read_log_json("debug_session_latest.json");
  EXPECT_EQ(session["runtime_state"]["status"], "running");
  EXPECT_EQ(session["runtime_state"]["note"], "application_startup");
  auto state = read_log_json("runtime_state.json");
  EXPECT_EQ(state["status"], "clean_exit");
  // Tray quit, then the exit events; the last reason stays.
  EXPECT_EQ(state["note"], "application_exit");
  EXPECT_EQ(state["app_version"], "1.5.663");
  EXPECT_FALSE(std::filesystem::exists(logs_ / "last_abnormal_exit.json"));

  auto again = start("report");
  EXPECT_EQ(report_of(again)["has_abnormal_exit"], false);
}

TEST_F(ProcessTest, KilledRunIsReportedByTheNextStart) {
  auto killed = start("wait", SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(killed.status));
  EXPECT_EQ(read_log_json("runtime_state.json")["status"], "running");
  auto next = start("report");
  ASSERT_TRUE(exited_cleanly(next.status));
  auto report = report_of(next);
  EXPECT_EQ(report["has_abnormal_exit"], true);
  EXPECT_EQ(report["has_crash_evidence"], false);
  EXPECT_EQ(report["report"]["reason"], "previous_run_did_not_exit_cleanly");
  EXPECT_EQ(report["report"]["previous_state"]["status"], "running");
  EXPECT_EQ(report["report_path"], (logs_ / "last_abnormal_exit.json").string());
  EXPECT_EQ(read_log_json("debug_session_latest.json")["has_abnormal_exit"], true);
}

TEST_F(ProcessTest, OlderRecordedVersionCountsAsUpgrade) {
  auto killed = start("wait", SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(killed.status));
  auto state = read_log_json("runtime_state.json");
  state["app_version"] = "1.4.0";
  testing::write_all(logs_ / "runtime_state.json", json::write_pretty(state));
  auto next = start("report");
  EXPECT_EQ(report_of(next)["has_abnormal_exit"], false);
  EXPECT_FALSE(std::filesystem::exists(logs_ / "last_abnormal_exit.json"));
}

TEST_F(ProcessTest, SegvLeavesDumpsAndTheNextStartReportsThem) {
  auto crashed = start("wait", SIGSEGV);
  ASSERT_TRUE(WIFSIGNALED(crashed.status));
  EXPECT_EQ(WTERMSIG(crashed.status), SIGSEGV);
  EXPECT_TRUE(std::filesystem::exists(logs_ / "crash_latest.dmp"));
  int stamped = 0;
  for (const auto& e : std::filesystem::directory_iterator(logs_)) {
    stamped += std::regex_match(e.path().filename().string(),
                                std::regex(R"(crash_\d{8}_\d{6}_pid\d+\.dmp)"));
  }
  EXPECT_EQ(stamped, 1);
  auto note = read_log_json("crash_dump_latest.json");
  EXPECT_EQ(note["dump_file"], (logs_ / "crash_latest.dmp").string());
  auto next = start("report");
  auto report = report_of(next);
  EXPECT_EQ(report["has_dump"], true);
  EXPECT_EQ(report["has_abnormal_exit"], true);
  EXPECT_EQ(read_log_json("debug_session_latest.json")["has_dump"], true);
}

TEST_F(ProcessTest, FatalTriggerLeavesThePanicReport) {
  auto failed = start("fatal");
  ASSERT_TRUE(WIFSIGNALED(failed.status));
  EXPECT_EQ(WTERMSIG(failed.status), SIGABRT);
  auto panic = read_log_json("panic_latest.json");
  EXPECT_EQ(panic["message"], "test-only fatal trigger");
  EXPECT_EQ(panic["thread"], "main");
  EXPECT_EQ(read_log_json("runtime_state.json")["status"], "panic");
  auto next = start("report");
  auto report = report_of(next);
  EXPECT_EQ(report["has_abnormal_exit"], false);  // "panic" is not "running"
  EXPECT_EQ(report["has_panic"], true);
  EXPECT_EQ(report["panic"]["message"], "test-only fatal trigger");
}

}  // namespace
}  // namespace velmora::diagnostics
