// A stop signal ends the shell's loop through its exit; the reader thread is joined when its
// owner goes, and the signals act as before again.
#include <csignal>

#include <gtest/gtest.h>

#include "app/stop_signals.h"
#include "fakes/thread_names.h"
#include "platform/shell/headless_shell.h"

namespace velmora::app {
namespace {

TEST(StopSignals, EachSignalQuitsTheLoopAndTheReaderIsJoined) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);

    struct sigaction before {};

    ::sigaction(sig, nullptr, &before);
    auto shell = shell::create_headless_shell(shell::default_app_config(), {});
    const auto threads_before = velmora::testing::thread_names().size();
    {
      StopSignals stop_signals(*shell);
      EXPECT_EQ(velmora::testing::thread_names().size(), threads_before + 1);
      shell->set_run_event_handler([sig](shell::RunEvent event) {
        if (event == shell::RunEvent::ready) {
          std::raise(sig);
        }
      });
      EXPECT_EQ(shell->run(), 0);
      auto calls = shell->recorded_calls();
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.back(), (json::Value{{"op", "exit"}, {"code", 0}}));
    }
    EXPECT_EQ(velmora::testing::thread_count_after_join(threads_before), threads_before);

    struct sigaction after {};

    ::sigaction(sig, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the earlier handler is back";
  }
}

}  // namespace
}  // namespace velmora::app
