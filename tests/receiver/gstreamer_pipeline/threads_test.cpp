// The pipeline threads' bodies on real GStreamer objects: the bus watchers' lines, the audio
// sink probe and its delay report, the stall watch, the auto sink diagnostics (also in a real
// pipeline, with a private PulseAudio daemon), the present tick against a recording presenter
// and the audio feed, each with a fake clock where time matters.
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "direct_stream/log_lines.h"
#include "fakes/thread_names.h"
#include "receiver/gstreamer_pipeline/audio_feed.h"
#include "receiver/gstreamer_pipeline/bus_watch.h"
#include "receiver/gstreamer_pipeline/fake_clock.h"
#include "receiver/gstreamer_pipeline/pipeline.h"
#include "receiver/gstreamer_pipeline/present_tick.h"
#include "receiver/gstreamer_pipeline/threads.h"
#include "receiver/support/pulse_environment.h"

namespace velmora::receiver {
namespace {

using namespace std::chrono_literals;
using velmora::testing::LogLines;
using Clock = receiver::testing::FakeClock;

// The real pipelines' audio goes to a null sink of the test's own sound server. The pipeline
// tests of av_sync_pipeline_test.cpp in this binary rely on it too.
const auto* const kPulse = ::testing::AddGlobalTestEnvironment(new testing::PulseEnvironment);

constexpr std::uint64_t kNowUs = 20'000'000;

base::GstPtr<GstElement> make(const char* factory, const char* name = nullptr) {
  return base::GstPtr<GstElement>(
      GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make(factory, name))));
}

TEST(BusWatch, WritesOneLinePerMessageAsItsPipelineNamesIt) {
  LogLines lines;
  auto source = make("fakesrc", "src0");
  base::GErrorPtr error(g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "bad"));

  struct Case {
    WatchedPipeline which;
    GstMessage* message;
    std::string line;
  };

  auto* src = GST_OBJECT(source.get());
  const std::vector<Case> cases = {
      {WatchedPipeline::video, gst_message_new_eos(src), "[Pontiro Receiver] GStreamer EOS"},
      {WatchedPipeline::audio, gst_message_new_eos(src), "[Pontiro Receiver] Audio GStreamer EOS"},
      {WatchedPipeline::video, gst_message_new_error(src, error.get(), "at \"x\"\n\\y"),
       "[Pontiro Receiver] GStreamer error from /GstFakeSrc:src0: bad "
       "(Some(\"at \\\"x\\\"\\n\\\\y\"))"},
      {WatchedPipeline::audio, gst_message_new_warning(src, error.get(), nullptr),
       "[Pontiro Receiver] Audio GStreamer warning from /GstFakeSrc:src0: bad (None)"},
      {WatchedPipeline::audio, gst_message_new_error(nullptr, error.get(), nullptr),
       "[Pontiro Receiver] Audio GStreamer error from : bad (None)"},
  };
  base::ThreadGroup group;
  for (const Case& c : cases) {
    base::GstBusPtr bus(gst_bus_new());
    gst_bus_post(bus.get(), c.message);
    auto* raw = bus.get();
    ASSERT_TRUE(group.start("bus", [&group, which = c.which, raw] {
      watch_pipeline_bus(group, base::GstBusPtr(GST_BUS(gst_object_ref(raw))), which);
    }));
    EXPECT_TRUE(lines.await(c.line, 1, 10s)) << c.line;
  }
  // The watchers wait with a time-out, so the owner's stop ends them.
  group.stop_and_join();
  for (const Case& c : cases) {
    EXPECT_EQ(lines.count(c.line), 1u) << c.line;
  }
}

TEST(BusWatch, QualityOfServiceIsADebugLineOfTheVideoPipelineOnly) {
  LogLines lines;
  auto source = make("fakesink", "sink0");
  for (auto which : {WatchedPipeline::video, WatchedPipeline::audio}) {
    base::GstMessagePtr qos(gst_message_new_qos(GST_OBJECT(source.get()), TRUE, 1, 2, 3, 4));
    log_bus_message(which, qos.get());
  }
  const auto found = lines.containing("QoS");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].level, "debug");
  EXPECT_TRUE(found[0].text.starts_with(
      "[Pontiro Receiver] GStreamer QoS from /GstFakeSink:sink0: live=true running_time=1 "
      "stream_time=2 timestamp=3 duration=4"))
      << found[0].text;
}

TEST(AudioSinkProbe, CountsWhatReachesTheSinkAndReportsTheDelayEvery50Matches) {
  LogLines lines;
  auto clock = std::make_shared<Clock>(kNowUs);
  AudioSinkObservation observation{std::make_shared<std::atomic<std::uint64_t>>(0),
                                   std::make_shared<AudioReleaseLogCell>(), clock,
                                   std::make_shared<AudioDelayStatsCell>()};
  // 60 releases 40 ms before the sink sees them; ten sink buffers match nothing.
  for (std::uint64_t i = 0; i < 60; ++i) {
    observation.release_log->log.record(i * 21'333, kNowUs - 40'000);
  }
  for (std::uint64_t i = 0; i < 10; ++i) {
    observe_audio_sink_buffer(observation, 999'000'000 + i);
  }
  observe_audio_sink_buffer(observation, std::nullopt);
  EXPECT_EQ(lines.count("audio path delay"), 0u);
  for (std::uint64_t i = 0; i < 49; ++i) {
    observe_audio_sink_buffer(observation, i * 21'333 * 1000);
  }
  EXPECT_EQ(lines.count("audio path delay"), 0u);
  observe_audio_sink_buffer(observation, 49 * 21'333 * 1000);
  EXPECT_EQ(lines.count("[Pontiro Receiver] audio path delay (release→sink): avg 40ms"), 1u);
  EXPECT_EQ(observation.delay_stats->stats.count, 0u);
  EXPECT_EQ(observation.rendered_count->load(), 61u);
  EXPECT_EQ(lines.count("[Pontiro Receiver] audio buffers reached sink: "), 2u);  // 1st, 50th
  EXPECT_EQ(observation.release_log->log.size(), 10u);
}

TEST(AudioSinkProbe, SeesTheBuffersOfARealSinkPad) {
  LogLines lines;
  auto pipeline = base::GstPtr<GstElement>(GST_ELEMENT(gst_object_ref_sink(
      gst_parse_launch("fakesrc num-buffers=50 ! fakesink name=pontiro_audio_autosink", nullptr))));
  base::GstPtr<GstElement> sink(
      gst_bin_get_by_name(GST_BIN(pipeline.get()), "pontiro_audio_autosink"));
  auto rendered = std::make_shared<std::atomic<std::uint64_t>>(0);
  base::GstPtr<GstClock> clock(gst_system_clock_obtain());
  install_audio_sink_probe(
      sink.get(), AudioSinkProbeInputs{rendered, std::make_shared<AudioReleaseLogCell>(),
                                       std::move(clock), std::make_shared<AudioDelayStatsCell>()});
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  base::GstBusPtr bus(gst_element_get_bus(pipeline.get()));
  base::GstMessagePtr eos(gst_bus_timed_pop_filtered(bus.get(), 10 * GST_SECOND, GST_MESSAGE_EOS));
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  ASSERT_TRUE(eos);
  EXPECT_EQ(rendered->load(), 50u);
  EXPECT_EQ(lines.count("[Pontiro Receiver] audio buffers reached sink: 50"), 1u);
}

TEST(AudioStallWatch, RestartsOnceWhenAudioWentInAndNothingCameOut) {
  LogLines lines;

  struct Case {
    std::uint64_t pushed;
    std::uint64_t reached;
    bool restarts;
  };

  const std::vector<Case> cases = {{30, 2, true}, {29, 0, false}, {100, 3, false}};
  for (const Case& c : cases) {
    int restarts = 0;
    EXPECT_EQ(check_audio_stall(c.pushed, c.reached,
                                [&]() -> std::expected<void, std::string> {
                                  ++restarts;
                                  return {};
                                }),
              c.restarts);
    EXPECT_EQ(restarts, c.restarts ? 1 : 0) << c.pushed << "/" << c.reached;
  }
  EXPECT_EQ(lines.count("[Pontiro Receiver] audio pipeline stalled after start (pushed=30, "
                        "reached sink=2), restarting"),
            1u);
  EXPECT_EQ(lines.count("[Pontiro Receiver] audio pipeline stalled"), 1u);

  check_audio_stall(31, 0, [] {
    return std::expected<void, std::string>(std::unexpected("Element failed to change its state"));
  });
  EXPECT_EQ(lines.count("[Pontiro Receiver] stalled audio pipeline restart failed: Element failed "
                        "to change its state"),
            1u);
}

TEST(AudioStallWatch, ChecksAfter4SecondsOnARealPipelineAndEndsWithItsOwner) {
  LogLines lines;
  auto pipeline = base::GstPtr<GstElement>(GST_ELEMENT(
      gst_object_ref_sink(gst_parse_launch("audiotestsrc is-live=true ! fakesink", nullptr))));
  base::ThreadGroup group;
  auto pushed = std::make_shared<std::atomic<std::uint64_t>>(30);
  auto reached = std::make_shared<std::atomic<std::uint64_t>>(2);
  auto* raw = pipeline.get();
  ASSERT_TRUE(group.start("pontiro-audio-stall-watch", [&group, pushed, reached, raw] {
    watch_audio_stall(group, pushed, reached,
                      base::GstPtr<GstElement>(GST_ELEMENT(gst_object_ref(raw))));
  }));
  ASSERT_TRUE(lines.await("[Pontiro Receiver] audio pipeline stalled after start (pushed=30, "
                          "reached sink=2), restarting",
                          1, 20s));
  group.stop_and_join();
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(raw, &state, nullptr, 5 * GST_SECOND);
  EXPECT_EQ(state, GST_STATE_PLAYING);
  gst_element_set_state(raw, GST_STATE_NULL);

  // Stopped before its 4 s, a watch checks nothing.
  base::ThreadGroup early;
  ASSERT_TRUE(early.start("pontiro-audio-stall-watch", [&early, pushed, reached, raw] {
    watch_audio_stall(early, pushed, reached,
                      base::GstPtr<GstElement>(GST_ELEMENT(gst_object_ref(raw))));
  }));
  early.stop_and_join();
  EXPECT_EQ(lines.count("[Pontiro Receiver] audio pipeline stalled"), 1u);
}

// A stall watch that wakes after its session stopped (a busy machine, a short session) must not
// set the stopped pipeline playing again: that kept a sound-server client open until the next
// start.
TEST(AudioStallWatch, RestartsOnlyThePipelineOfTheSessionStillPlaying) {
  struct Case {
    const char* name;
    std::uint64_t current;  // 0: stopped
    std::uint64_t watched;
    GstState after;
  };

  const Case cases[] = {
      {"its session plays", 2, 2, GST_STATE_PLAYING},
      {"stopped", 0, 2, GST_STATE_NULL},
      {"a later start plays", 3, 2, GST_STATE_NULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pipeline = base::GstPtr<GstElement>(GST_ELEMENT(
        gst_object_ref_sink(gst_parse_launch("audiotestsrc is-live=true ! fakesink", nullptr))));
    AudioRun run;
    run.current = c.current;
    EXPECT_TRUE(cycle_audio_pipeline_of_run(pipeline.get(), run, c.watched));
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline.get(), &state, nullptr, 5 * GST_SECOND);
    EXPECT_EQ(state, c.after);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  }
}

TEST(AudioSinkDiagnostics, NamesEachChildWithItsStateAndMute) {
  struct Case {
    std::string name;
    std::vector<const char*> children;  // factories, in the order they are added
    std::string description;
  };

  // A bin lists its children newest first.
  const std::vector<Case> cases = {
      {"one_child_with_mute", {"volume"}, "volume(Null mute=false)"},
      {"child_without_mute", {"fakesink"}, "fakesink(Null)"},
      {"two_children", {"fakesink", "volume"}, "volume(Null mute=false), fakesink(Null)"},
      {"empty_bin", {}, "bin(Null)"},
  };
  for (const Case& c : cases) {
    auto bin = make("bin", "pontiro_audio_autosink");
    for (const char* factory : c.children) {
      gst_bin_add(GST_BIN(bin.get()), gst_element_factory_make(factory, nullptr));
    }
    EXPECT_EQ(describe_audio_autosink(bin.get()), c.description) << c.name;
  }
  auto muted = make("volume");
  g_object_set(muted.get(), "mute", TRUE, nullptr);
  EXPECT_EQ(describe_audio_autosink(muted.get()), "volume(Null mute=true)");
}

TEST(AudioSinkDiagnostics, ReportsWhatARealPipelinePickedOrThatTheSinkIsMissing) {
  LogLines lines;
  auto built = build_receiver_pipeline();
  ASSERT_TRUE(built) << built.error();
  ReceiverPipelinePtr p = *built;
  ASSERT_TRUE(p->start_receiver_pipelines());
  ASSERT_TRUE(lines.await("[Pontiro Receiver] audio autosink picked: [", 1, 20s));
  const auto picked = lines.containing("[Pontiro Receiver] audio autosink picked: [");
  ASSERT_EQ(picked.size(), 1u);
  // A live graph without audio yet has not reached PLAYING; the state is whatever it shows.
  EXPECT_TRUE(picked[0].text.starts_with("[Pontiro Receiver] audio autosink picked: [pulsesink("))
      << picked[0].text;
  EXPECT_TRUE(picked[0].text.ends_with(" mute=false)]")) << picked[0].text;
  ASSERT_TRUE(p->restart_audio_pipeline());
  EXPECT_TRUE(lines.await("[Pontiro Receiver] audio autosink picked: [", 2, 20s));
  ASSERT_TRUE(p->stop_receiver_pipelines());
  p.reset();

  auto bare = base::GstPtr<GstElement>(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  base::ThreadGroup group;
  spawn_audio_sink_diagnostics(group, bare.get());
  EXPECT_TRUE(lines.await("[Pontiro Receiver] audio autosink not found for diagnostics", 1, 20s));
}

// A decoded frame of 2x2 BGRA pixels, all of one value.
PendingVideoFrame frame_due_at(std::uint64_t due_us, std::uint8_t value) {
  PendingVideoFrame frame;
  frame.buffer.reset(gst_buffer_new_allocate(nullptr, 16, nullptr));
  gst_buffer_memset(frame.buffer.get(), 0, value, 16);
  frame.pts_ns = due_us * 1000;
  frame.crop = CropRect{0, 0, 2, 2};
  frame.frame_width = 2;
  frame.frame_height = 2;
  return frame;
}

class PresentTickCycle : public ::testing::Test {
public:
  PresentTickCycle()
      : tick_(
            [this](PresentWindow window,
                   std::int32_t width,
                   std::int32_t height,
                   std::int32_t frame_width,
                   std::int32_t,
                   CropRect,
                   const std::uint8_t* pixels,
                   std::size_t length) {
              EXPECT_EQ(window, 0x42u);
              EXPECT_EQ(width, 400);
              EXPECT_EQ(height, 300);
              EXPECT_EQ(frame_width, 2);
              EXPECT_EQ(length, 16u);
              presented.push_back(pixels[0]);
              return presenter_answers;
            },
            skipped,
            rendered) {
    cells.present_queue = std::make_shared<PresentQueueCell>();
    cells.present_target = std::make_shared<PresentTargetCell>();
    cells.last_frame = std::make_shared<LastFrameCell>();
    cells.present_pending = std::make_shared<std::atomic<bool>>(false);
  }

  void bind() {
    cells.present_target->window = 0x42;
    cells.present_target->width = 400;
    cells.present_target->height = 300;
  }

  void queue(std::uint64_t due_us, std::uint8_t value) {
    cells.present_queue->frames.push_back(frame_due_at(due_us, value));
  }

  void look() { tick_.present_due(clock, cells); }

  LogLines lines;
  Clock clock{kNowUs};
  SharedCounter skipped = std::make_shared<std::atomic<std::uint64_t>>(0);
  SharedCounter rendered = std::make_shared<std::atomic<std::uint64_t>>(0);
  PresentTickCells cells;
  std::vector<std::uint8_t> presented;
  bool presenter_answers = true;

private:
  PresentTick tick_;
};

TEST_F(PresentTickCycle, WithoutAWindowFramesWaitAndAreNotSkipped) {
  queue(kNowUs - 50'000, 1);
  queue(kNowUs - 40'000, 2);
  look();
  EXPECT_TRUE(presented.empty());
  EXPECT_EQ(cells.present_queue->frames.size(), 2u);
  EXPECT_EQ(skipped->load(), 0u);

  bind();
  look();
  EXPECT_EQ(presented, std::vector<std::uint8_t>{2});
  EXPECT_EQ(skipped->load(), 1u);
}

TEST_F(PresentTickCycle, PresentsTheNewestDueFrameAndCountsTheSkippedOnes) {
  bind();
  queue(kNowUs - 30'000, 1);
  queue(kNowUs - 20'000, 2);
  queue(kNowUs + 5'000, 3);  // within the 6 ms before its time
  queue(kNowUs + 50'000, 4);
  cells.present_pending->store(true);
  look();
  EXPECT_EQ(presented, std::vector<std::uint8_t>{3});
  EXPECT_EQ(cells.present_queue->frames.size(), 1u);
  EXPECT_EQ(lines.count("[Pontiro Receiver] frames compressed (skipped on catch-up): +2 (total 2)"),
            1u);
  ASSERT_TRUE(cells.last_frame->frame);
  EXPECT_EQ(cells.last_frame->frame->pixels, std::vector<std::uint8_t>(16, 3));
  EXPECT_FALSE(cells.present_pending->load());
  EXPECT_EQ(lines.count("[Pontiro Receiver] video frames rendered to embedded window: 1"), 1u);

  clock.advance_us(50'000);
  queue(kNowUs + 51'000, 5);
  look();
  EXPECT_EQ(lines.count("(skipped on catch-up): +1 (total 3)"), 1u);
}

TEST_F(PresentTickCycle, AFailedPresentationDropsTheFrameAndKeepsTheLastOne) {
  bind();
  queue(kNowUs, 1);
  look();
  presenter_answers = false;
  cells.present_pending->store(true);
  queue(kNowUs, 2);
  look();
  EXPECT_EQ(presented, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_TRUE(cells.present_queue->frames.empty());
  EXPECT_EQ(cells.last_frame->frame->pixels, std::vector<std::uint8_t>(16, 1));
  EXPECT_TRUE(cells.present_pending->load());
  EXPECT_EQ(rendered->load(), 1u);
}

TEST_F(PresentTickCycle, APendingRepaintDrawsTheLastFrameOnceAndClearsTheFlag) {
  bind();
  // Without a last frame the flag is cleared all the same.
  cells.present_pending->store(true);
  look();
  EXPECT_TRUE(presented.empty());
  EXPECT_FALSE(cells.present_pending->load());

  queue(kNowUs, 7);
  look();
  cells.present_pending->store(true);
  look();
  look();
  EXPECT_EQ(presented, (std::vector<std::uint8_t>{7, 7}));
  EXPECT_FALSE(cells.present_pending->load());
  EXPECT_EQ(rendered->load(), 1u);
}

TEST_F(PresentTickCycle, LogsTheFirstRenderedFrameAndEvery30th) {
  bind();
  for (std::uint8_t i = 0; i < 60; ++i) {
    queue(kNowUs, i);
    look();
  }
  EXPECT_EQ(lines.count("[Pontiro Receiver] video frames rendered to embedded window: "), 3u);
  EXPECT_EQ(lines.count("embedded window: 30"), 1u);
  EXPECT_EQ(lines.count("embedded window: 60"), 1u);
}

TEST(PresentTickThread, PresentsOnTheClockAndEndsOnceItsCellsAreReleased) {
  auto clock = std::make_shared<Clock>(kNowUs);
  auto queue = std::make_shared<PresentQueueCell>();
  auto target = std::make_shared<PresentTargetCell>();
  auto last = std::make_shared<LastFrameCell>();
  auto pending = std::make_shared<std::atomic<bool>>(false);
  target->window = 0x42;
  target->width = 400;
  target->height = 300;
  queue->frames.push_back(frame_due_at(kNowUs + 100'000, 9));

  std::promise<std::uint64_t> presented;
  std::promise<void> ended;
  base::ThreadGroup group;
  ASSERT_TRUE(group.start("pontiro-present-tick", [&] {
    PresentTick tick(
        [&](PresentWindow, std::int32_t, std::int32_t, std::int32_t, std::int32_t, CropRect,
            const std::uint8_t*, std::size_t) {
          presented.set_value(clock->now_us());
          return true;
        },
        std::make_shared<std::atomic<std::uint64_t>>(0),
        std::make_shared<std::atomic<std::uint64_t>>(0));
    pace_present_tick(group, clock, std::move(tick), queue, target, last, pending);
    ended.set_value();
  }));
  auto when = presented.get_future();
  EXPECT_EQ(when.wait_for(50ms), std::future_status::timeout);
  clock->set_us(kNowUs + 94'000);  // 6 ms early
  ASSERT_EQ(when.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(when.get(), kNowUs + 94'000);
  EXPECT_EQ(velmora::testing::threads_named("pontiro-present"), 1u);  // cut to 15 bytes

  queue.reset();
  target.reset();
  last.reset();
  pending.reset();
  EXPECT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
}

TEST(AudioFeedCycle, RecordsEachReleaseBeforePushingIt) {
  AvAnchorCell anchor;
  AudioInputCell input;
  AudioReleaseLogCell release_log;
  AudioFeedCycle cycle(kNowUs);
  const auto arrival = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < 200; ++i) {
    input.queue.append({{1, 2}, i * 1'000}, arrival);
  }
  std::vector<std::uint64_t> pushed;
  const AudioFramePush push = [&](const QueuedAudioFrame& frame) {
    std::lock_guard lock(release_log.mutex);
    EXPECT_LE(release_log.log.size(), 128u);
    pushed.push_back(frame.pts_us);
  };
  cycle.run(kNowUs + 10'000'000, anchor, input, release_log, push);
  EXPECT_TRUE(pushed.empty());  // no anchor

  anchor.anchor = AvAnchor{kNowUs, 0};
  cycle.run(kNowUs + 290'000 + 99'000, anchor, input, release_log, push);
  ASSERT_EQ(pushed.size(), 100u);
  EXPECT_EQ(pushed.back(), 99'000u);
  cycle.run(kNowUs + 290'000 + 199'000, anchor, input, release_log, push);
  EXPECT_EQ(pushed.size(), 200u);
  EXPECT_EQ(release_log.log.size(), 128u);
  EXPECT_EQ(release_log.log.match(72'000, kNowUs + 290'000 + 199'000), 100'000u);
}

TEST(AudioFeedThread, ReleasesOnTheClockAndEndsOnceItsCellsAreReleased) {
  auto clock = std::make_shared<Clock>(kNowUs);
  auto anchor = std::make_shared<AvAnchorCell>();
  auto input = std::make_shared<AudioInputCell>();
  auto release_log = std::make_shared<AudioReleaseLogCell>();
  anchor->anchor = AvAnchor{kNowUs, 0};
  input->queue.append({{9}, 0}, std::chrono::steady_clock::now());

  std::promise<std::uint64_t> released;
  std::promise<void> ended;
  base::ThreadGroup group;
  ASSERT_TRUE(group.start("pontiro-audio-feed", [&] {
    bool first = true;
    pace_audio_feed(group, clock, AudioFeedCells{anchor, input, release_log},
                    [&](const QueuedAudioFrame&) {
                      if (std::exchange(first, false)) {
                        released.set_value(clock->now_us());
                      }
                    });
    ended.set_value();
  }));
  clock.get()->set_us(kNowUs + 289'999);
  auto when = released.get_future();
  EXPECT_EQ(when.wait_for(50ms), std::future_status::timeout);
  clock->set_us(kNowUs + 290'000);
  ASSERT_EQ(when.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(when.get(), kNowUs + 290'000);
  EXPECT_EQ(velmora::testing::threads_named("pontiro-audio-f"), 1u);  // cut to 15 bytes

  anchor.reset();
  input.reset();
  release_log.reset();
  EXPECT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace velmora::receiver
