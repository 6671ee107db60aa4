// Threads of a group are named, woken and joined when the group stops; none is left behind.
#include <future>

#include <gtest/gtest.h>

#include "base/thread_group.h"
#include "fakes/thread_names.h"

namespace velmora::base {
namespace {

using namespace std::chrono_literals;
using velmora::testing::threads_named;
using velmora::testing::threads_named_after_join;

TEST(ThreadGroup, StoppingWakesWaitsAndJoinsEveryThread) {
  std::atomic<int> finished{0};
  std::promise<void> both_waiting;
  std::atomic<int> waiting{0};
  {
    ThreadGroup group;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(group
                      .start("tg-sleeper",
                             [&] {
                               if (++waiting == 2) {
                                 both_waiting.set_value();
                               }
                               // Would sleep for an hour: only the stop ends it.
                               EXPECT_FALSE(group.wait_for(std::chrono::hours(1)));
                               ++finished;
                             })
                      .has_value());
    }
    both_waiting.get_future().wait();
    EXPECT_EQ(threads_named("tg-sleeper"), 2u);
    EXPECT_TRUE(group.wait_for(0ms)) << "a running group answers true";
  }  // the destructor stops and joins
  EXPECT_EQ(finished.load(), 2);
  EXPECT_EQ(threads_named_after_join("tg-sleeper"), 0u);
}

TEST(ThreadGroup, StopHookEndsABodyThatWaitsElsewhere) {
  ThreadGroup group;
  std::promise<void> release;
  auto released = release.get_future();
  std::atomic<bool> ended{false};
  std::promise<void> running;
  ASSERT_TRUE(group
                  .start(
                      "tg-blocked-on-a-long-name",
                      [&] {
                        running.set_value();
                        released.wait();
                        ended = true;
                      },
                      [&] { release.set_value(); })
                  .has_value());
  running.get_future().wait();
  EXPECT_EQ(threads_named("tg-blocked-on-a"), 1u) << "names are cut to 15 characters";
  group.stop_and_join();
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(threads_named_after_join("tg-blocked-on-a"), 0u);
  EXPECT_EQ(group.size(), 0u);
  auto late = group.start("tg-late", [] {});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "the owner of the thread has stopped");
  EXPECT_TRUE(group.is_stopping());
}

}  // namespace
}  // namespace velmora::base
