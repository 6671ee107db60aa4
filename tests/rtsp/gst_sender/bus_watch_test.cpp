#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/managed_states.h"
#include "fakes/loopback_listener.h"
#include "rtsp/gst_sender/bus_watch.h"

namespace velmora::rtsp {
namespace {

constexpr std::string_view kBackend = "windows_gstreamer_rtsp_experimental";

struct Emitted {
  std::string name;
  json::Value payload;
};

// A watched pipeline with a host whose events are kept for the test.
class RtspBusWatch : public ::testing::Test {
protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    pipeline_.reset(gst_pipeline_new("watched"));
    child_.reset(GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("fakesink", "inner"))));
    host_.state = &state_;
    host_.emit = [this](const std::string& name, const json::Value& payload) {
      std::lock_guard lock(mutex_);
      emitted_.push_back({name, payload});
      emitted_changed_.notify_all();
    };
    // Observations ask a port nobody listens on: refused at once.
    const velmora::testing::LoopbackListener listener = velmora::testing::listen_on_loopback();
    ::close(listener.fd);
    api_.port = static_cast<std::uint16_t>(listener.port);
  }

  void post(GstMessage* message) {
    base::GstBusPtr bus(gst_element_get_bus(pipeline_.get()));
    ASSERT_TRUE(gst_bus_post(bus.get(), message));
  }

  GstMessage* error_message(bool warning, const char* text, const char* debug) {
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, text);
    GstMessage* message = warning ? gst_message_new_warning(GST_OBJECT(child_.get()), error, debug)
                                  : gst_message_new_error(GST_OBJECT(child_.get()), error, debug);
    g_error_free(error);
    return message;
  }

  GstMessage* state_changed(GstElement* source, GstState from, GstState to) {
    return gst_message_new_state_changed(GST_OBJECT(source), from, to, GST_STATE_VOID_PENDING);
  }

  // Runs the watcher until it ends by itself (or at once when the flag is already set).
  void watch(StopFlag flag = std::make_shared<std::atomic<bool>>(false)) {
    auto thread = spawn_rtsp_bus_thread(host_, pipeline_.get(), "rtsp://127.0.0.1:8554/live/w",
                                        api_, 9, std::string(kBackend), true, std::move(flag));
    ASSERT_TRUE(thread) << thread.error();
    EXPECT_TRUE(thread->join());
  }

  std::vector<std::string> logs() { return **state_.recent_logs.lock(); }

  std::vector<records::RtspSenderState> states() { return **state_.recent_sender_states.lock(); }

  std::vector<records::RtspRuntimeStats> stats() { return **state_.recent_runtime_stats.lock(); }

  std::vector<std::string> emitted_names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& event : emitted_) {
      names.push_back(event.name);
    }
    return names;
  }

  // Waits until `count` events were emitted; the bound only stops a hang.
  bool await_emitted(std::size_t count) {
    std::unique_lock lock(mutex_);
    return emitted_changed_.wait_for(lock, std::chrono::seconds(30),
                                     [&] { return emitted_.size() >= count; });
  }

  std::vector<Emitted> emitted_named(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::vector<Emitted> out;
    for (const auto& event : emitted_) {
      if (event.name == name) {
        out.push_back(event);
      }
    }
    return out;
  }

  app::StreamingState state_;
  RtspHost host_;
  MediaServerApi api_;
  base::GstPtr<GstElement> pipeline_;
  base::GstPtr<GstElement> child_;
  std::mutex mutex_;
  std::condition_variable emitted_changed_;
  std::vector<Emitted> emitted_;
};

constexpr std::string_view kPrefix = "[Windows GStreamer RTSP] ";

std::vector<std::string> prefixed(std::vector<std::string> lines) {
  for (auto& line : lines) {
    line.insert(0, kPrefix);
  }
  return lines;
}

// Lines that end in an observation are compared up to it: its text is the API client's.
void expect_lines(const std::vector<std::string>& actual,
                  const std::vector<std::string>& expected) {
  ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].ends_with("target summary: ")) {
      EXPECT_TRUE(actual[i].starts_with(expected[i])) << actual[i];
      EXPECT_GT(actual[i].size(), expected[i].size()) << actual[i];
    } else {
      EXPECT_EQ(actual[i], expected[i]);
    }
  }
}

TEST_F(RtspBusWatch, WarningsAndOwnStateChangesAreLoggedUntilEndOfStream) {
  post(error_message(true, "slow", "queue.c:12"));
  post(error_message(true, "slower", nullptr));
  post(state_changed(child_.get(), GST_STATE_NULL, GST_STATE_READY));
  post(state_changed(pipeline_.get(), GST_STATE_NULL, GST_STATE_READY));
  post(state_changed(pipeline_.get(), GST_STATE_PAUSED, GST_STATE_PLAYING));
  post(gst_message_new_element(GST_OBJECT(child_.get()), gst_structure_new_empty("other")));
  post(gst_message_new_eos(GST_OBJECT(pipeline_.get())));
  // Nothing after the end of stream is read.
  post(error_message(true, "after the end", nullptr));
  watch();

  expect_lines(logs(), prefixed({
                           "pipeline warning: slow (queue.c:12)",
                           "pipeline warning: slower (no debug details)",
                           "pipeline state changed: Null -> Ready",
                           "pipeline state changed: Paused -> Playing",
                           "pipeline received EOS",
                           "pipeline EOS target summary: ",
                       }));
  const auto all_states = states();
  ASSERT_EQ(all_states.size(), 1u);
  const auto& stopped = all_states[0];
  EXPECT_EQ(stopped.session_id, 9u);
  EXPECT_EQ(stopped.state, "stopped");
  EXPECT_EQ(stopped.backend, kBackend);
  EXPECT_EQ(stopped.detail, "Windows GStreamer RTSP pipeline 已结束");
  EXPECT_EQ(stopped.last_error, std::nullopt);
  EXPECT_FALSE(stopped.recoverable);
  EXPECT_TRUE(stats().empty());
  EXPECT_TRUE(emitted_named("publish_error").empty());
  // Every line went to the page as well, then the state.
  EXPECT_EQ(emitted_named("ffmpeg-log").size(), 6u);
  EXPECT_EQ(emitted_names().back(), "rtsp-sender-state");
}

TEST_F(RtspBusWatch, AnErrorReportsFailureAndEndsTheWatch) {
  struct Case {
    const char* debug;
    std::string expected_text;
  };

  const std::vector<Case> cases = {
      {nullptr, "Could not write (no debug details)"},
      {"rtspclientsink.c:4021: connection refused",
       "Could not write (rtspclientsink.c:4021: connection refused)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected_text);
    (*state_.recent_logs.lock())->clear();
    (*state_.recent_sender_states.lock())->clear();
    (*state_.recent_runtime_stats.lock())->clear();
    emitted_.clear();
    post(error_message(false, "Could not write", c.debug));
    post(gst_message_new_eos(GST_OBJECT(pipeline_.get())));
    watch();

    expect_lines(logs(), prefixed({
                             "pipeline error: " + c.expected_text,
                             "pipeline error target summary: ",
                             "runtime failure detected; pipeline will stop and wait for "
                             "upper-layer recovery",
                         }));
    ASSERT_EQ(states().size(), 1u);
    EXPECT_EQ(states()[0].state, "failed");
    EXPECT_EQ(states()[0].detail, "Windows GStreamer RTSP pipeline 运行失败");
    EXPECT_EQ(states()[0].last_error, c.expected_text);
    EXPECT_TRUE(states()[0].recoverable);
    const auto all_stats = stats();
    ASSERT_EQ(all_stats.size(), 1u);
    const auto& failed = all_stats[0];
    EXPECT_EQ(failed.session_id, 9u);
    EXPECT_EQ(failed.phase, "failed");
    EXPECT_EQ(failed.backend, kBackend);
    EXPECT_TRUE(failed.audio_enabled);
    EXPECT_EQ(failed.last_error, c.expected_text);
    EXPECT_FALSE(failed.width || failed.height || failed.video_fps || failed.audio_packet_rate ||
                 failed.video_bitrate_kbps || failed.audio_bitrate_kbps ||
                 failed.total_bitrate_kbps || failed.startup_latency_ms);
    const auto publish_error = emitted_named("publish_error");
    ASSERT_EQ(publish_error.size(), 1u);
    EXPECT_EQ(publish_error[0].payload, json::Value("Pipeline fatal error: Could not write"));
    EXPECT_EQ(emitted_names().back(), "publish_error");
    // The end of stream behind the error stays unread.
    base::GstBusPtr bus(gst_element_get_bus(pipeline_.get()));
    base::GstMessagePtr left(gst_bus_pop(bus.get()));
    ASSERT_TRUE(left);
    EXPECT_EQ(GST_MESSAGE_TYPE(left.get()), GST_MESSAGE_EOS);
  }
}

TEST_F(RtspBusWatch, TheStopFlagEndsItWithoutAWord) {
  // Quiet bus: the flag set while it waits ends it.
  {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto thread = spawn_rtsp_bus_thread(host_, pipeline_.get(), "rtsp://127.0.0.1:8554/live/w",
                                        api_, 1, std::string(kBackend), false, flag);
    ASSERT_TRUE(thread);
    flag->store(true);
    EXPECT_TRUE(thread->join());
  }
  // A flag already set is read before the first wait: a waiting error is never handled.
  post(error_message(false, "late", nullptr));
  watch(std::make_shared<std::atomic<bool>>(true));
  EXPECT_TRUE(logs().empty());
  EXPECT_TRUE(states().empty());
  EXPECT_TRUE(emitted_names().empty());
}

TEST_F(RtspBusWatch, WhatTheTeardownPostsOnceTheStopFlagIsRaisedIsNeverReported) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto thread = spawn_rtsp_bus_thread(host_, pipeline_.get(), "rtsp://127.0.0.1:8554/live/w", api_,
                                      3, std::string(kBackend), false, flag);
  ASSERT_TRUE(thread);
  // Its line out, the watcher is back waiting for the next message.
  post(error_message(true, "running", nullptr));
  ASSERT_TRUE(await_emitted(1));
  // The stop raises the flag, then the pipeline going down fails and ends.
  raise_stop_flag(flag);
  post(error_message(false, "Could not write", nullptr));
  post(gst_message_new_eos(GST_OBJECT(pipeline_.get())));
  EXPECT_TRUE(thread->join());
  expect_lines(logs(), prefixed({"pipeline warning: running (no debug details)"}));
  EXPECT_TRUE(states().empty());
  EXPECT_TRUE(stats().empty());
  EXPECT_EQ(emitted_names(), std::vector<std::string>{"ffmpeg-log"});
}

TEST_F(RtspBusWatch, AnElementWithoutBusCannotBeWatched) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto thread = spawn_rtsp_bus_thread(host_, child_.get(), "rtsp://127.0.0.1:8554/live/w", api_, 1,
                                      std::string(kBackend), false, flag);
  ASSERT_FALSE(thread);
  EXPECT_EQ(thread.error(), "Windows GStreamer RTSP pipeline bus 不可用");
  // The arguments went with the failure.
  EXPECT_EQ(flag.use_count(), 1);
}

}  // namespace
}  // namespace velmora::rtsp
