#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "direct_stream/bus_watcher.h"
#include "direct_stream/pipeline_test_support.h"
#include "fakes/captured_log.h"

namespace velmora::direct_stream {
namespace {

using velmora::testing::wait_until;

TEST(BusWatcher, LogsErrorsWarningsAndEndOfStreamAndLeavesThePipelinePlaying) {
  ASSERT_TRUE(testing::start_sender_gstreamer());
  velmora::testing::CapturedLog log;
  base::GstPtr<GstElement> pipeline(
      gst_parse_launch("videotestsrc is-live=true ! fakesink sync=false", nullptr));
  ASSERT_TRUE(pipeline);
  gst_object_ref_sink(pipeline.get());
  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> ended{false};
  std::jthread watcher([&] {
    watch_direct_pipeline_bus(stop_flag, base::GstBusPtr(gst_element_get_bus(pipeline.get())));
    ended.store(true);
  });

  auto post = [&](GstMessage* message) {
    gst_element_post_message(pipeline.get(), message);
  };
  GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "encoder broke");
  post(gst_message_new_error(GST_OBJECT(pipeline.get()), error, "element detail"));
  g_error_free(error);
  GError* warning = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_CLOCK, "clock drift");
  post(gst_message_new_warning(GST_OBJECT(pipeline.get()), warning, nullptr));
  g_error_free(warning);
  post(gst_message_new_eos(GST_OBJECT(pipeline.get())));

  ASSERT_TRUE(wait_until([&] { return log.count_containing("EOS reached.") == 1; }));
  EXPECT_EQ(log.find("[GST BUS] Error"),
            "error|pontiro-tcp | [GST BUS] Error: encoder broke (Some(\"element detail\"))");
  EXPECT_EQ(log.find("[GST BUS] Warning"),
            "warning|pontiro-tcp | [GST BUS] Warning: clock drift (None)");
  EXPECT_EQ(log.find("EOS reached."), "info|pontiro-tcp | [GST BUS] EOS reached.");
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(pipeline.get(), &state, nullptr, GST_CLOCK_TIME_NONE);
  EXPECT_EQ(state, GST_STATE_PLAYING);
  EXPECT_FALSE(ended.load());

  stop_flag->store(true);
  ASSERT_TRUE(wait_until([&] { return ended.load(); }));
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

}  // namespace
}  // namespace velmora::direct_stream
