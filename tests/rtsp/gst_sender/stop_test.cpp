#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "app/managed_states.h"
#include "fakes/temp_folder.h"
#include "rtsp/gst_sender/bus_watch.h"
#include "rtsp/gst_sender/publisher.h"
#include "rtsp/gst_sender/stop.h"

// An element that refuses to go from READY to NULL while `refusing_element_refuses` is set.
struct RefusingElement {
  GstElement parent;
};

struct RefusingElementClass {
  GstElementClass parent_class;
};

namespace {
std::atomic<bool> refusing_element_refuses{true};
}  // namespace

// NOLINTNEXTLINE: GObject's type macro names its own functions.
G_DEFINE_TYPE(RefusingElement, refusing_element, GST_TYPE_ELEMENT)

static GstStateChangeReturn refusing_change_state(GstElement* element, GstStateChange change) {
  if (change == GST_STATE_CHANGE_READY_TO_NULL && refusing_element_refuses.load()) {
    return GST_STATE_CHANGE_FAILURE;
  }
  return GST_ELEMENT_CLASS(refusing_element_parent_class)->change_state(element, change);
}

static void refusing_element_class_init(RefusingElementClass* klass) {
  GST_ELEMENT_CLASS(klass)->change_state = refusing_change_state;
}

static void refusing_element_init(RefusingElement* /*element*/) {
}

namespace velmora::rtsp {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

// Every stop and release of the doubles, in the order they happened.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;

  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }

  std::vector<std::string> read() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

class BridgeDouble : public LoopbackAudioBridge {
public:
  BridgeDouble(std::shared_ptr<Journal> journal,
               std::string name,
               std::expected<void, std::string> answer = {})
      : journal_(std::move(journal)), name_(std::move(name)), answer_(std::move(answer)) {}

  ~BridgeDouble() override { journal_->add(name_ + " released"); }

  std::expected<void, std::string> stop() override {
    journal_->add(name_ + " stopped");
    if (on_stop) {
      on_stop();
    }
    return answer_;
  }

  std::function<void()> on_stop;

private:
  std::shared_ptr<Journal> journal_;
  std::string name_;
  std::expected<void, std::string> answer_;
};

// A publisher over a real pipeline and a bus thread that runs until the stop flag is set.
struct PublisherParts {
  PublisherPtr publisher;
  StopFlag flag;
  base::GstPtr<GstElement> pipeline;  // the test's own reference
  std::shared_ptr<std::atomic<bool>> thread_ended = std::make_shared<std::atomic<bool>>(false);
};

PublisherParts make_publisher(GstElement* pipeline, bool thread_throws = false) {
  PublisherParts parts;
  parts.flag = std::make_shared<std::atomic<bool>>(false);
  parts.pipeline.reset(GST_ELEMENT(gst_object_ref(pipeline)));
  auto thread =
      BusThread::start("test-bus", [flag = parts.flag, ended = parts.thread_ended, thread_throws] {
        while (!flag->load()) {
          std::this_thread::sleep_for(1ms);
        }
        ended->store(true);
        if (thread_throws) {
          throw std::runtime_error("bus body failed");
        }
      });
  parts.publisher = std::make_shared<WindowsGstreamerRtspPublisher>(
      base::GstPtr<GstElement>(pipeline), parts.flag, std::move(thread));
  return parts;
}

GstElement* playing_pipeline() {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* src = gst_element_factory_make("fakesrc", nullptr);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  gst_bin_add_many(GST_BIN(pipeline), src, sink, nullptr);
  gst_element_link(src, sink);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  return pipeline;
}

GstElement* refusing_pipeline() {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  gst_bin_add(GST_BIN(pipeline), GST_ELEMENT(g_object_new(refusing_element_get_type(), nullptr)));
  gst_element_set_state(pipeline, GST_STATE_READY);
  return pipeline;
}

GstState state_of(GstElement* element) {
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(element, &state, nullptr, GST_CLOCK_TIME_NONE);
  return state;
}

ChildProgramPtr start_child(const std::string& script) {
  auto started = ChildProgram::start({"/bin/sh", "-c", script});
  EXPECT_TRUE(started) << (started ? "" : started.error());
  return started ? started->program : nullptr;
}

bool running(const ChildProgramPtr& child) {
  return !child->poll_exit().has_value();
}

template <class Slot>
bool holds(Slot& slot) {
  auto guard = slot.lock();
  return guard && static_cast<bool>(**guard);
}

// A holder that fails while holding the lock marks it for good.
template <class Slot>
void poison(Slot& slot) {
  try {
    auto guard = slot.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(slot.is_poisoned());
}

class RtspSenderStop : public ::testing::Test {
protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    refusing_element_refuses = true;
  }

  app::StreamingState state_;
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

TEST_F(RtspSenderStop, EmptySlotsStopTwiceWithoutChange) {
  state_.last_sender_backend.lock().value()->emplace("windows_gstreamer_rtsp_experimental");
  EXPECT_TRUE(stop_windows_streaming_processes(state_));
  EXPECT_TRUE(stop_windows_streaming_processes(state_));
  EXPECT_EQ(**state_.last_sender_backend.lock(), "windows_gstreamer_rtsp_experimental");
}

// Publisher (thread joined), bridge, ffmpeg, media server: each is gone before the next stops.
TEST_F(RtspSenderStop, EndsEverythingInOrder) {
  velmora::testing::TempFolder folder;
  const auto marker = folder.path() / "media_server_alive_at_ffmpeg_end";
  auto media_server = start_child("exec sleep 600");
  const auto ready = folder.path() / "trap_set";
  // Its output pipe is closed here: a word on it would end the script early.
  auto ffmpeg =
      start_child("exec >/dev/null 2>&1; trap 'kill -0 " + std::to_string(media_server->pid()) +
                  " && echo yes > " + marker.string() + "; exit 0' TERM; : > " + ready.string() +
                  "; while :; do sleep 0.05; done");
  // The stop must find the trap in place.
  while (!std::filesystem::exists(ready)) {
    ASSERT_TRUE(running(ffmpeg));
    std::this_thread::sleep_for(5ms);
  }
  auto parts = make_publisher(playing_pipeline());
  auto bridge = std::make_shared<BridgeDouble>(journal_, "bridge");
  bridge->on_stop = [&] {
    journal_->add(std::string("publisher thread ended: ") +
                  (parts.thread_ended->load() ? "yes" : "no"));
    journal_->add(std::string("children running: ") +
                  (running(ffmpeg) && running(media_server) ? "yes" : "no"));
  };
  ASSERT_TRUE(store_gstreamer_publisher(state_, parts.publisher));
  ASSERT_TRUE(store_audio_bridge(state_, bridge));
  ASSERT_TRUE(store_ffmpeg_child(state_, ffmpeg));
  ASSERT_TRUE(store_media_server_child(state_, media_server));
  parts.publisher.reset();
  bridge.reset();

  ASSERT_TRUE(stop_windows_streaming_processes(state_));

  EXPECT_EQ(journal_->read(),
            (std::vector<std::string>{"bridge stopped", "publisher thread ended: yes",
                                      "children running: yes", "bridge released"}));
  EXPECT_EQ(state_of(parts.pipeline.get()), GST_STATE_NULL);
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the media server ended before ffmpeg";
  EXPECT_FALSE(running(ffmpeg));
  EXPECT_FALSE(running(media_server));
  EXPECT_FALSE(holds(state_.gstreamer_publisher));
  EXPECT_FALSE(holds(state_.audio_bridge));
  EXPECT_FALSE(holds(*state_.ffmpeg_child));
  EXPECT_FALSE(holds(state_.media_server_child));
}

// The first failure ends the stop; what comes after it stays registered for a later stop.
TEST_F(RtspSenderStop, AFailedStepLeavesTheLaterSlots) {
  struct Case {
    const char* name;
    bool pipeline_refuses;
    bool thread_throws;
    std::expected<void, std::string> bridge_answer;
    std::string expected_error;
    bool bridge_survives;
  };

  const std::vector<Case> cases = {
      {"pipeline refuses NULL",
       true,
       false,
       {},
       "Failed to stop Windows GStreamer RTSP pipeline: Element failed to change its state",
       true},
      {"bus thread failed", false, true, {}, "Windows GStreamer RTSP bus thread panicked", true},
      {"bridge thread failed", false, false,
       std::unexpected(std::string("Windows system audio bridge thread panicked")),
       "Windows system audio bridge thread panicked", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    refusing_element_refuses = true;
    auto parts = make_publisher(c.pipeline_refuses ? refusing_pipeline() : playing_pipeline(),
                                c.thread_throws);
    auto ffmpeg = start_child("exec sleep 600");
    auto media_server = start_child("exec sleep 600");
    ASSERT_TRUE(store_gstreamer_publisher(state_, std::move(parts.publisher)));
    ASSERT_TRUE(store_audio_bridge(
        state_, std::make_shared<BridgeDouble>(journal_, "bridge", c.bridge_answer)));
    ASSERT_TRUE(store_ffmpeg_child(state_, ffmpeg));
    ASSERT_TRUE(store_media_server_child(state_, media_server));

    auto stopped = stop_windows_streaming_processes(state_);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), c.expected_error);
    EXPECT_FALSE(holds(state_.gstreamer_publisher));
    EXPECT_EQ(holds(state_.audio_bridge), c.bridge_survives);
    EXPECT_TRUE(holds(*state_.ffmpeg_child));
    EXPECT_TRUE(holds(state_.media_server_child));
    EXPECT_TRUE(running(ffmpeg));
    EXPECT_TRUE(running(media_server));
    // The flag was set either way, so the bus thread ended.
    EXPECT_TRUE(parts.thread_ended->load());

    EXPECT_TRUE(stop_windows_streaming_processes(state_));
    EXPECT_FALSE(running(ffmpeg));
    EXPECT_FALSE(running(media_server));
    EXPECT_FALSE(holds(state_.audio_bridge));
    refusing_element_refuses = false;
    gst_element_set_state(parts.pipeline.get(), GST_STATE_NULL);
  }
}

// A poisoned slot stops the stop there: the earlier slots are empty, that one and the later
// ones keep what they hold; a store into it fails and the new content is released.
TEST_F(RtspSenderStop, APoisonedSlotKeepsItsContentAndTheLaterOnes) {
  for (int poisoned = 0; poisoned < 4; ++poisoned) {
    SCOPED_TRACE(poisoned);
    app::StreamingState state;
    auto journal = std::make_shared<Journal>();
    auto parts = make_publisher(playing_pipeline());
    auto ffmpeg = start_child("exec sleep 600");
    auto media_server = start_child("exec sleep 600");
    ASSERT_TRUE(store_gstreamer_publisher(state, std::move(parts.publisher)));
    ASSERT_TRUE(store_audio_bridge(state, std::make_shared<BridgeDouble>(journal, "bridge")));
    ASSERT_TRUE(store_ffmpeg_child(state, ffmpeg));
    ASSERT_TRUE(store_media_server_child(state, media_server));
    std::expected<void, std::string> store;
    switch (poisoned) {
    case 0:
      poison(state.gstreamer_publisher);
      store = store_gstreamer_publisher(state, make_publisher(playing_pipeline()).publisher);
      break;
    case 1:
      poison(state.audio_bridge);
      store = store_audio_bridge(state, std::make_shared<BridgeDouble>(journal, "refused"));
      break;
    case 2:
      poison(*state.ffmpeg_child);
      store = store_ffmpeg_child(state, start_child("exec sleep 600"));
      break;
    default:
      poison(state.media_server_child);
      store = store_media_server_child(state, start_child("exec sleep 600"));
    }
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), kPoisoned);

    for (int attempt = 0; attempt < 2; ++attempt) {
      auto stopped = stop_windows_streaming_processes(state);
      ASSERT_FALSE(stopped);
      EXPECT_EQ(stopped.error(), kPoisoned);
    }
    EXPECT_EQ(parts.flag->load(), poisoned > 0) << "publisher stopped";
    const auto entries = journal->read();
    const bool bridge_stopped =
        std::find(entries.begin(), entries.end(), "bridge stopped") != entries.end();
    EXPECT_EQ(bridge_stopped, poisoned > 1);
    if (poisoned == 1) {
      EXPECT_NE(std::find(entries.begin(), entries.end(), "refused released"), entries.end());
    }
    EXPECT_EQ(running(ffmpeg), poisoned <= 2);
    EXPECT_TRUE(running(media_server));
    if (poisoned != 3) {
      EXPECT_TRUE(holds(state.media_server_child));
    }
    // Nothing else ends the rest in this state: the test does.
    ffmpeg->stop();
    media_server->stop();
    parts.flag->store(true);
  }
}

TEST_F(RtspSenderStop, StoringReplacesWhatTheSlotHeld) {
  // A second publisher stops the first.
  auto first = make_publisher(playing_pipeline());
  auto second = make_publisher(playing_pipeline());
  ASSERT_TRUE(store_gstreamer_publisher(state_, std::move(first.publisher)));
  ASSERT_TRUE(store_gstreamer_publisher(state_, std::move(second.publisher)));
  EXPECT_TRUE(first.flag->load());
  EXPECT_TRUE(first.thread_ended->load());
  EXPECT_EQ(state_of(first.pipeline.get()), GST_STATE_NULL);
  EXPECT_FALSE(second.flag->load());
  // A second bridge releases (and so stops) the first.
  ASSERT_TRUE(store_audio_bridge(state_, std::make_shared<BridgeDouble>(journal_, "old")));
  ASSERT_TRUE(store_audio_bridge(state_, std::make_shared<BridgeDouble>(journal_, "new")));
  EXPECT_EQ(journal_->read(), std::vector<std::string>{"old released"});
  ASSERT_TRUE(stop_windows_streaming_processes(state_));
  EXPECT_TRUE(second.flag->load());
}

}  // namespace
}  // namespace velmora::rtsp
