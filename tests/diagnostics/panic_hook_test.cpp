#include <csignal>
#include <functional>
#include <regex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "diagnostics/panic_hook.h"
#include "diagnostics/runtime_state.h"
#include "fixture.h"

namespace velmora::diagnostics {
namespace {

using testing::DiagnosticsTest;
using testing::keys_of;

class PanicHookTest : public DiagnosticsTest {
protected:
  struct ChildResult {
    int status = 0;
    std::string stderr_text;
  };

  // Installs the hook in a child, runs `body` there and collects how the child ended.
  ChildResult run_child(const std::function<void()>& body) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      install_panic_hook(ctx_);
      // An exception must not reach the test framework in the child: noexcept terminates.
      [&]() noexcept {
        body();
      }();
      ::_exit(0);
    }
    ::close(fds[1]);
    ChildResult r;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof(buf))) > 0) {
      r.stderr_text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ::waitpid(pid, &r.status, 0);
    return r;
  }

  void expect_panic_state(const json::Value& report) {
    auto state = read_json(kRuntimeStateFile);
    EXPECT_EQ(keys_of(state), (std::vector<std::string>{"extra", "note", "pid", "session_id",
                                                        "status", "updated_at"}));
    EXPECT_EQ(state["status"], "panic");
    EXPECT_EQ(state["note"], "panic_hook_captured");
    EXPECT_EQ(state["pid"], 4242u);
    EXPECT_EQ(state["updated_at"], "2025-03-01T22:22:05.123456700+08:00");
    EXPECT_EQ(state["extra"], report);
  }
};

bool aborted(int status) {
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
}

TEST_F(PanicHookTest, FatalInNamedWorkerLeavesReportStateAndLogLine) {
  auto child = run_child([] {
    std::thread worker([] {
      pthread_setname_np(pthread_self(), "velmora-worker");
      fatal(fmt::format("index {} out of range for length {}", 7, 3));
    });
    worker.join();
  });
  EXPECT_TRUE(aborted(child.status)) << child.status;
  auto report = read_json(kPanicFile);
  EXPECT_EQ(keys_of(report), (std::vector<std::string>{"backtrace", "captured_at", "location",
                                                       "message", "session_id", "thread"}));
  EXPECT_EQ(report["message"], "index 7 out of range for length 3");
  EXPECT_TRUE(std::regex_match(report["location"].get<std::string>(),
                               std::regex(R"(.*panic_hook_test\.cpp:[0-9]+:[0-9]+)")))
      << report["location"];
  EXPECT_EQ(report["thread"], "velmora-worker");
  EXPECT_EQ(report["session_id"], ctx_.session_id);
  EXPECT_EQ(report["captured_at"], "2025-03-01T22:22:05.123456700+08:00");
  // The symbol tables are first read here, on the failing thread, not at installation.
  std::string backtrace = report["backtrace"];
  EXPECT_TRUE(backtrace.starts_with("0: ")) << backtrace;
  EXPECT_NE(backtrace.find("velmora::diagnostics::fatal"), std::string::npos) << backtrace;
  EXPECT_TRUE(std::regex_search(backtrace,
                                std::regex(R"(\n[0-9]+: .+ at .*panic_hook_test\.cpp:[0-9]+\n)")))
      << "no file and line for the test's own frame:\n"
      << backtrace;
  expect_panic_state(report);
  EXPECT_NE(child.stderr_text.find("[Runtime Panic][session:" + ctx_.session_id +
                                   "] message=index 7 out of range for length 3 location="),
            std::string::npos)
      << child.stderr_text;
  EXPECT_NE(child.stderr_text.find(" thread=velmora-worker"), std::string::npos);
}

TEST_F(PanicHookTest, EscapedExceptionsLeadToTheHook) {
  struct Case {
    const char* name;
    std::function<void()> body;
    const char* message;
    const char* thread;
  };

  const Case cases[] = {
      {"non-text payload on an unnamed thread", [] { std::thread([] { throw 42; }).join(); },
       "unknown panic payload", "unnamed"},
      {"exception on the main thread", [] { throw std::runtime_error("config missing"); },
       "config missing", "main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(log_dir_);
    auto child = run_child(c.body);
    EXPECT_TRUE(aborted(child.status)) << child.status;
    auto report = read_json(kPanicFile);
    EXPECT_EQ(report["message"], c.message);
    EXPECT_EQ(report["location"], "unknown");
    EXPECT_EQ(report["thread"], c.thread);
    std::string backtrace = report["backtrace"];
    EXPECT_TRUE(std::regex_search(
        backtrace,
        std::regex(R"(: velmora::diagnostics::record_panic\(.* at .*panic_hook\.cpp:[0-9]+\n)")))
        << backtrace;
    expect_panic_state(report);
  }
}

TEST_F(PanicHookTest, HookReturnsWithoutEndingTheProcess) {
  auto child = run_child([] { record_panic({std::nullopt, SourcePosition{"src/x.cpp", 12, 5}}); });
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 0);
  auto report = read_json(kPanicFile);
  EXPECT_EQ(report["message"], "unknown panic payload");
  EXPECT_EQ(report["location"], "src/x.cpp:12:5");
}

TEST_F(PanicHookTest, WithoutAResolvableLogFolderNothingIsInstalled) {
  ctx_.log_dir = []() -> PathResult {
    return std::unexpected(std::string("no"));
  };
  auto child = run_child([] { fatal("early"); });
  EXPECT_TRUE(aborted(child.status));
  EXPECT_NE(child.stderr_text.find("panicked at "), std::string::npos) << child.stderr_text;
  EXPECT_NE(child.stderr_text.find("early"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(log_dir_));
}

}  // namespace
}  // namespace velmora::diagnostics
