// The GLib main-loop thread ends when its owner stops: running, not yet running, or waiting
// for a default context that another thread holds (as the GTK main thread does).
#include <glib.h>
#include <gtest/gtest.h>

#include "fakes/thread_names.h"
#include "gst_runtime/runtime_threads.h"

namespace velmora::gst {
namespace {

TEST(GlibMainLoopThread, StopQuitsTheLoopAndJoinsItsThread) {
  struct Case {
    const char* name;
    bool hold_default_context;
  };

  const auto threads_before = velmora::testing::thread_names().size();
  for (const Case& c : {Case{"free context", false}, Case{"context held elsewhere", true}}) {
    SCOPED_TRACE(c.name);
    if (c.hold_default_context) {
      ASSERT_TRUE(g_main_context_acquire(nullptr));
    }
    // Repeated: the stop lands before, while and after the loop begins to run.
    for (int round = 0; round < 50; ++round) {
      base::ThreadGroup threads;
      ASSERT_TRUE(start_glib_main_loop(threads).has_value());
      threads.stop_and_join();
      EXPECT_EQ(threads.size(), 0u);
    }
    if (c.hold_default_context) {
      g_main_context_release(nullptr);
    }
    EXPECT_EQ(velmora::testing::thread_count_after_join(threads_before), threads_before);
  }
}

}  // namespace
}  // namespace velmora::gst
