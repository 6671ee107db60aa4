#include <csignal>

#include <gtest/gtest.h>

#include "platform/host_query/child_process.h"

namespace velmora::host_query {
namespace {

using namespace std::chrono_literals;

ChildSpec shell(const std::string& script) {
  ChildSpec child_spec;
  child_spec.program = "/bin/sh";
  child_spec.args = {"-c", script};
  child_spec.stdout_mode = StdoutMode::capture;
  child_spec.timeout = 10s;
  child_spec.poll_interval = 10ms;
  return child_spec;
}

TEST(RunChild, OutcomeShapes) {
  auto ok = run_child(shell("printf 'a\\nb'; exit 0"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->exit_code, 0);
  EXPECT_EQ(ok->stdout_text, "a\nb");

  auto code = run_child(shell("exit 7"));
  EXPECT_EQ(code->exit_code, 7);

  auto killed = run_child(shell("kill -TERM $$"));
  EXPECT_FALSE(killed->exit_code.has_value());
  EXPECT_EQ(killed->signal, SIGTERM);

  auto child_spec = shell("echo \"$EXTRA|$HOME\"");
  child_spec.set_env = {{"EXTRA", "x y"}, {"HOME", "/replaced"}};
  EXPECT_EQ(run_child(child_spec)->stdout_text, "x y|/replaced\n");
}

TEST(RunChild, TimeLimitKillsAndKeepsEarlierOutput) {
  auto child_spec = shell("echo started; exec sleep 30");
  child_spec.timeout = 300ms;
  auto out = run_child(child_spec);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->timed_out);
  EXPECT_FALSE(out->exit_code.has_value());
  EXPECT_EQ(out->stdout_text, "started\n");
}

TEST(RunChild, LargeOutputDoesNotBlockTheChild) {
  auto out = run_child(shell("head -c 1000000 /dev/zero"));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->stdout_text.size(), 1000000u);
}

TEST(RunChild, OnlyAbsoluteProgramsStart) {
  ChildSpec child_spec;
  child_spec.program = "sh";
  auto refused = run_child(child_spec);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("not absolute"), std::string::npos);
  child_spec.program = "/nonexistent/program";
  EXPECT_FALSE(run_child(child_spec).has_value());
}

TEST(RunningChild, PollAndKill) {
  auto child_spec = shell("exec sleep 30");
  auto child = RunningChild::start(child_spec);
  ASSERT_TRUE(child.has_value());
  auto status = child->poll();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->has_value());
  pid_t pid = child->pid();
  child->kill_and_reap();
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace velmora::host_query
