// The receiver window's follow-ups run on the main thread after their delay, from a timer of the
// runtime: none outlives the back end, and no thread is left waiting.
#include <gtest/gtest.h>

#include "app/backend.h"
#include "diagnostics/diagnostics_registration.h"
#include "fakes/thread_names.h"
#include "platform/shell/headless_shell.h"

namespace velmora::diagnostics {
namespace {

using namespace std::chrono_literals;

TEST(ReceiverWindowFollowUps, RunOnTheMainThreadAndDieWithTheBackEnd) {
  const auto threads_before = velmora::testing::thread_names().size();
  auto shell = shell::create_headless_shell(shell::default_app_config(), {});
  auto backend = app::start_backend(*shell, {});
  auto deps = receiver_window_deps(backend->app(), nullptr);
  bool late_ran = false;
  std::optional<std::thread::id> ran_on;
  shell->post_to_main([&] {
    deps.run_later(1h, [&] { late_ran = true; });
    deps.run_later(1ms, [&] {
      ran_on = std::this_thread::get_id();
      shell->exit(0);
    });
  });
  EXPECT_EQ(shell->run(), 0);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  backend.reset();  // the hour-long follow-up is dropped with the runtime
  EXPECT_FALSE(late_ran);
  EXPECT_EQ(velmora::testing::thread_count_after_join(threads_before), threads_before);
}

}  // namespace
}  // namespace velmora::diagnostics
