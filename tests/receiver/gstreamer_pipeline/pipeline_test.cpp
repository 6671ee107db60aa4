// The decode pipelines on real GStreamer, with a private PulseAudio daemon whose null sink is
// the default output: build, start, stop and start again, decoding of real H.264 and AAC, the
// codec switches of the audio head, the per-session reset and the end of the threads.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "direct_stream/log_lines.h"
#include "fakes/thread_names.h"
#include "receiver/gstreamer_pipeline/pipeline.h"
#include "receiver/support/media_streams.h"
#include "receiver/support/pulse_environment.h"

namespace velmora::receiver {
namespace {

using namespace std::chrono_literals;

const auto* const kPulse = ::testing::AddGlobalTestEnvironment(new testing::PulseEnvironment);

// Waits until `done` holds, looking every 10 ms; false after `limit`.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Our named threads, as the kernel shows their names (cut to 15 bytes).
std::size_t pipeline_threads() {
  std::size_t n = 0;
  for (const auto& name : velmora::testing::thread_names()) {
    n += name.starts_with("pontiro-") ? 1 : 0;
  }
  return n;
}

ReceiverPipelinePtr build() {
  auto built = build_receiver_pipeline();
  EXPECT_TRUE(built) << built.error();
  return built ? *built : nullptr;
}

GstState state_of(GstElement* element) {
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(element, &state, nullptr, 5 * GST_SECOND);
  return state;
}

std::string factory_of(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory != nullptr ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
}

// The element behind the peer of `element`'s pad `pad`, or null when unlinked. A ghost pad's
// parent is its bin, which is the element the graph shows.
base::GstPtr<GstElement> peer_element(GstElement* element, const char* pad) {
  base::GstPtr<GstPad> own(gst_element_get_static_pad(element, pad));
  base::GstPtr<GstPad> peer(own ? gst_pad_get_peer(own.get()) : nullptr);
  return base::GstPtr<GstElement>(peer ? gst_pad_get_parent_element(peer.get()) : nullptr);
}

std::vector<std::string> chain_from(GstElement* first) {
  std::vector<std::string> names{factory_of(first)};
  for (auto e = peer_element(first, "src"); e; e = peer_element(e.get(), "src")) {
    names.push_back(factory_of(e.get()));
  }
  return names;
}

base::GstPtr<GstElement> by_name(GstElement* bin, const char* name) {
  return base::GstPtr<GstElement>(gst_bin_get_by_name(GST_BIN(bin), name));
}

// The first direct child made by `factory` (names are numbered per process).
base::GstPtr<GstElement> by_factory(GstElement* bin, const char* factory) {
  base::GstPtr<GstElement> found;
  GstIterator* it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(bin), factory);
  GValue item = G_VALUE_INIT;
  if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    found.reset(GST_ELEMENT(g_value_dup_object(&item)));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

// Where the graph is heading: the pending state while a change is under way. A live audio
// graph waits in PAUSED for its first buffer.
GstState target_of(GstElement* element) {
  GstState state = GST_STATE_VOID_PENDING;
  GstState pending = GST_STATE_VOID_PENDING;
  gst_element_get_state(element, &state, &pending, 0);
  return pending != GST_STATE_VOID_PENDING ? pending : state;
}

// Counts what passes a pad, and the caps of the last buffer.
class PadCounter {
public:
  explicit PadCounter(GstPad* pad)
      : pad_(GST_PAD(gst_object_ref(pad))),
        probe_(gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER, &PadCounter::on_buffer, this, nullptr)) {}

  ~PadCounter() { gst_pad_remove_probe(pad_.get(), probe_); }

  PadCounter(const PadCounter&) = delete;
  PadCounter& operator=(const PadCounter&) = delete;

  bool await(std::size_t wanted, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return grown_.wait_for(lock, limit, [&] { return count_ >= wanted; });
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

  std::string caps() {
    std::lock_guard lock(mutex_);
    return caps_;
  }

private:
  static GstPadProbeReturn on_buffer(GstPad* pad, GstPadProbeInfo*, gpointer data) {
    auto* self = static_cast<PadCounter*>(data);
    base::GstCapsPtr caps(gst_pad_get_current_caps(pad));
    base::GCharPtr text(caps ? gst_caps_to_string(caps.get()) : nullptr);
    {
      std::lock_guard lock(self->mutex_);
      ++self->count_;
      self->caps_ = text ? text.get() : "";
    }
    self->grown_.notify_all();
    return GST_PAD_PROBE_OK;
  }

  base::GstPtr<GstPad> pad_;
  gulong probe_;
  std::mutex mutex_;
  std::condition_variable grown_;
  std::size_t count_ = 0;
  std::string caps_;
};

// Through the sink interface, with the sender's key-frame marks. Stamped 1 ms apart: a burst at
// the stream's own 33 ms spacing would run more than 550 ms ahead and be caught up.
void push_units(ReceiverMediaSink& sink, const std::vector<testing::H264Frame>& frames) {
  std::uint64_t pts_us = 0;
  for (const auto& frame : frames) {
    sink.push_video_frame(frame.data, pts_us, frame.key_frame);
    pts_us += 1000;
  }
}

const std::vector<testing::H264Frame>& h264_frames() {
  static const auto frames = [] {
    auto made = testing::make_h264_stream({.width = 1280, .height = 720, .frames = 15});
    EXPECT_TRUE(made) << made.error();
    return made ? *made : std::vector<testing::H264Frame>{};
  }();
  return frames;
}

TEST(ReceiverPipelineBuild, LinksBothGraphsAndLeavesThemInNull) {
  auto p = build();
  ASSERT_TRUE(p);
  EXPECT_EQ(chain_from(p->video_src.get()),
            (std::vector<std::string>{"appsrc", "h264parse", "queue", "avdec_h264", "videoconvert",
                                      "appsink"}));
  // decodebin's source pad appears with the stream, so the audio graph is two chains until then.
  EXPECT_EQ(chain_from(p->audio_src.get()),
            (std::vector<std::string>{"appsrc", "aacparse", "decodebin"}));
  EXPECT_EQ(chain_from(by_factory(p->audio_pipeline.get(), "audioconvert").get()),
            (std::vector<std::string>{"audioconvert", "audioresample", "volume", "autoaudiosink"}));
  auto autosink = by_name(p->audio_pipeline.get(), "pontiro_audio_autosink");
  ASSERT_TRUE(autosink);
  gboolean sync = TRUE;
  g_object_get(autosink.get(), "sync", &sync, nullptr);
  EXPECT_FALSE(sync);

  EXPECT_EQ(state_of(p->video_pipeline.get()), GST_STATE_NULL);
  EXPECT_EQ(state_of(p->audio_pipeline.get()), GST_STATE_NULL);
  EXPECT_FALSE(p->awaiting_keyframe.load());
  EXPECT_EQ(p->video_pushed_count.load(), 0U);

  // A second build shares nothing with the first.
  auto other = build();
  ASSERT_TRUE(other);
  EXPECT_NE(other->present_queue, p->present_queue);
  EXPECT_NE(other->av_anchor, p->av_anchor);
  EXPECT_NE(other->audio_input_queue, p->audio_input_queue);
  EXPECT_NE(other->video_pipeline.get(), p->video_pipeline.get());
  p->apply_display_info(ReceiverVideoSize{1080, 2400, 0, 0, 1080, 2400});
  std::lock_guard lock(other->display_info->mutex);
  EXPECT_FALSE(other->display_info->value.has_value());
}

TEST(ReceiverPipelineBuild, MissingDecoderFailsNamingItAndStartsNothing) {
  GstRegistry* registry = gst_registry_get();
  base::GstPtr<GstPluginFeature> decoder(gst_registry_lookup_feature(registry, "avdec_h264"));
  ASSERT_TRUE(decoder) << "gstreamer1.0-libav is not installed";
  gst_registry_remove_feature(registry, decoder.get());
  const std::size_t threads_before = pipeline_threads();

  auto built = build_receiver_pipeline();

  gst_registry_add_feature(registry, decoder.get());
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().find("avdec_h264"), std::string::npos) << built.error();
  EXPECT_EQ(pipeline_threads(), threads_before);
  // Back in the registry, the next build finds it again.
  EXPECT_TRUE(build_receiver_pipeline());
}

TEST(ReceiverPipelineLifecycle, StartStopAndStartAgainDecodeRealH264) {
  ASSERT_FALSE(h264_frames().empty());
  auto p = build();
  ASSERT_TRUE(p);
  base::GstPtr<GstPad> sink_pad(
      gst_element_get_static_pad(by_factory(p->video_pipeline.get(), "appsink").get(), "sink"));
  PadCounter decoded(sink_pad.get());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(p->start_receiver_pipelines());
    EXPECT_EQ(state_of(p->video_pipeline.get()), GST_STATE_PLAYING);
    EXPECT_EQ(target_of(p->audio_pipeline.get()), GST_STATE_PLAYING);
    // Base time 0 on the system clock: running time is the clock's time.
    EXPECT_EQ(gst_element_get_base_time(p->video_pipeline.get()), 0U);
    base::GstPtr<GstClock> used(gst_pipeline_get_clock(GST_PIPELINE(p->video_pipeline.get())));
    EXPECT_EQ(used.get(), p->clock.get());

    const std::size_t before = decoded.count();
    const std::uint64_t pushed_before = p->video_pushed_count;
    push_units(*p, h264_frames());
    EXPECT_EQ(p->video_pushed_count, pushed_before + h264_frames().size());
    ASSERT_TRUE(decoded.await(before + h264_frames().size(), 20s)) << decoded.count();
    EXPECT_NE(decoded.caps().find("format=(string)BGRA"), std::string::npos) << decoded.caps();
    EXPECT_NE(decoded.caps().find("width=(int)1280"), std::string::npos) << decoded.caps();

    ASSERT_TRUE(p->stop_receiver_pipelines());
    EXPECT_EQ(state_of(p->video_pipeline.get()), GST_STATE_NULL);
    EXPECT_EQ(state_of(p->audio_pipeline.get()), GST_STATE_NULL);
  }
}

TEST(ReceiverPipelineLifecycle, StartResetsTheSessionAndKeepsTheRest) {
  auto p = build();
  ASSERT_TRUE(p);
  const ReceiverVideoSize crop{1280, 720, 0, 0, 1280, 720};
  p->apply_display_info(ReceiverVideoSize{1080, 2400, 0, 0, 1080, 2400});
  p->content_detection->state.landscape = Orientation::portrait;
  p->content_detection->state.pending_streak = 1;
  p->av_anchor->anchor = AvAnchor{.local_us = 5, .sender_pts_us = 7};
  p->awaiting_keyframe = true;
  p->audio_pushed_count->store(40);
  p->audio_rendered_count->store(2);
  p->audio_input_queue->queue.frames.push_back({{1, 2, 3}, 10});
  p->audio_input_queue->queue.frames_received = 9;
  p->audio_input_queue->queue.frames_dropped = 3;
  PendingVideoFrame pending;
  pending.buffer.reset(gst_buffer_new());
  p->present_queue->frames.push_back(std::move(pending));
  p->video_pushed_count = 12;
  p->last_keyframe_request_us = 99;
  p->effective_crop->value = crop;
  p->decoded_video_size->value = DecodedVideoSize{1280, 720};
  p->decoded_video_count->store(4);
  base::GstCapsPtr audio_caps(gst_caps_from_string("audio/mpeg,mpegversion=4,stream-format=raw"));
  gst_app_src_set_caps(GST_APP_SRC(p->audio_src.get()), audio_caps.get());
  auto link_owner = std::make_shared<int>(0);
  p->set_control_link(SharedReceiverSession(link_owner, nullptr));

  for (int start = 0; start < 2; ++start) {  // a started object resets the same way
    SCOPED_TRACE(start);
    ASSERT_TRUE(p->start_receiver_pipelines());
    EXPECT_FALSE(p->display_info->value);
    EXPECT_EQ(p->content_detection->state.landscape, Orientation::none);
    EXPECT_EQ(p->content_detection->state.pending_orientation, Orientation::none);
    EXPECT_EQ(p->content_detection->state.pending_streak, 0U);
    EXPECT_FALSE(p->av_anchor->anchor);
    EXPECT_FALSE(p->awaiting_keyframe);
    EXPECT_EQ(p->audio_pushed_count->load(), 0U);
    EXPECT_EQ(p->audio_rendered_count->load(), 0U);
    EXPECT_TRUE(p->audio_input_queue->queue.frames.empty());
    EXPECT_EQ(p->audio_input_queue->queue.frames_received, 0U);
    EXPECT_EQ(p->audio_input_queue->queue.frames_dropped, 0U);
    EXPECT_TRUE(p->present_queue->frames.empty());
    // Kept across starts.
    EXPECT_EQ(p->video_pushed_count, 12U);
    EXPECT_EQ(p->last_keyframe_request_us, 99U);
    EXPECT_EQ(p->effective_crop->value, crop);
    ASSERT_TRUE(p->decoded_video_size->value);
    EXPECT_EQ(p->decoded_video_size->value->width, 1280U);
    EXPECT_EQ(p->decoded_video_count->load(), 4U);
    base::GstCapsPtr kept(gst_app_src_get_caps(GST_APP_SRC(p->audio_src.get())));
    EXPECT_TRUE(kept && gst_caps_is_equal(kept.get(), audio_caps.get()));
    EXPECT_EQ(link_owner.use_count(), 2);  // the link is still held
  }
  EXPECT_EQ(target_of(p->audio_pipeline.get()), GST_STATE_PLAYING);
  EXPECT_TRUE(p->stop_receiver_pipelines());
}

TEST(ReceiverPipelineLifecycle, ReleasingEndsTheThreadsOfEveryBuildAndStart) {
  const std::size_t before = pipeline_threads();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto p = build();
    ASSERT_TRUE(p);
    // The feed, the tick and the two bus watchers run from the build on (a thread names
    // itself once it runs).
    EXPECT_TRUE(eventually([&] { return pipeline_threads() == before + 4; }, 5s))
        << pipeline_threads();
    ASSERT_TRUE(p->start_receiver_pipelines());
    ASSERT_TRUE(p->restart_audio_pipeline());
    ASSERT_TRUE(p->stop_receiver_pipelines());
    ASSERT_TRUE(p->start_receiver_pipelines());
    p.reset();
    EXPECT_EQ(pipeline_threads(), before);
  }
}

TEST(ReceiverPipelineLifecycle, AFailedStateChangeFailsStartAndAudioRestart) {
  // A file source without a file refuses to leave READY: the fault is planted in one graph.
  struct Case {
    bool in_video;
    bool restart_fails;
  };

  for (const Case c : {Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(c.in_video ? "video" : "audio");
    auto p = build();
    ASSERT_TRUE(p);
    GstElement* broken = gst_element_factory_make("filesrc", nullptr);
    ASSERT_TRUE(gst_bin_add(GST_BIN(c.in_video ? p->video_pipeline.get() : p->audio_pipeline.get()),
                            broken));
    auto started = p->start_receiver_pipelines();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Element failed to change its state");
    auto restarted = p->restart_audio_pipeline();
    EXPECT_EQ(!restarted, c.restart_fails);
    if (!restarted) {
      EXPECT_EQ(restarted.error(), "Element failed to change its state");
    }
    EXPECT_TRUE(p->stop_receiver_pipelines());
  }
}

TEST(ReceiverPipelineControls, DisplayInfoLogsOnlyChanges) {
  velmora::testing::LogLines log;
  auto p = build();
  ASSERT_TRUE(p);
  const ReceiverVideoSize portrait{1080, 2400, 0, 0, 1080, 2400};
  const ReceiverVideoSize cropped{1080, 2400, 0, 120, 1080, 2160};

  struct Step {
    std::optional<ReceiverVideoSize> info;
    const char* logged;  // null: nothing
  };

  const Step steps[] = {
      {std::nullopt, nullptr},  // clearing nothing
      {portrait, "[Pontiro Receiver] display_info applied: frame=1080x2400, rect=(0, 0) 1080x2400"},
      {portrait, nullptr},
      {cropped,
       "[Pontiro Receiver] display_info applied: frame=1080x2400, rect=(0, 120) 1080x2160"},
      {std::nullopt, "[Pontiro Receiver] display_info cleared"},
      {std::nullopt, nullptr},
  };
  std::size_t lines = 0;
  for (const Step& step : steps) {
    p->apply_display_info(step.info);
    const auto all = log.containing("[Pontiro Receiver] display_info");
    ASSERT_EQ(all.size(), lines + (step.logged != nullptr ? 1 : 0));
    if (step.logged != nullptr) {
      EXPECT_EQ(all.back().text, step.logged);
      EXPECT_EQ(all.back().level, "info");
    }
    lines = all.size();
    std::lock_guard lock(p->display_info->mutex);
    EXPECT_EQ(p->display_info->value, step.info);
  }
}

TEST(ReceiverPipelineControls, MuteSetsTheVolumeAndLogs) {
  velmora::testing::LogLines log;
  auto p = build();
  ASSERT_TRUE(p);
  for (bool muted : {true, false}) {
    p->set_audio_muted(muted);
    gboolean value = !muted;
    g_object_get(p->volume.get(), "mute", &value, nullptr);
    EXPECT_EQ(value != FALSE, muted);
    EXPECT_EQ(log.count(std::string("[Pontiro Receiver] audio mute set to ") +
                        (muted ? "true" : "false")),
              1U);
  }
}

TEST(ReceiverPipelineControls, ControlLinkIsReplacedAndTheOldOneReleased) {
  auto p = build();
  ASSERT_TRUE(p);
  // Aliasing pointers: the session type is not needed to see who holds what.
  auto first_owner = std::make_shared<int>(1);
  auto second_owner = std::make_shared<int>(2);
  std::weak_ptr<int> first = first_owner;
  std::weak_ptr<int> second = second_owner;
  p->set_control_link(SharedReceiverSession(std::move(first_owner), nullptr));
  EXPECT_FALSE(first.expired());
  p->set_control_link(SharedReceiverSession(std::move(second_owner), nullptr));
  EXPECT_TRUE(first.expired());
  EXPECT_FALSE(second.expired());
  p->set_control_link(nullptr);
  EXPECT_TRUE(second.expired());
}

}  // namespace
}  // namespace velmora::receiver

namespace velmora::receiver {
namespace {

const testing::AacStream& aac_stream() {
  static const auto stream = [] {
    // About 31 frames (the encoder adds one) span some 660 ms, inside the queue's 850 ms:
    // pushed at once, none is trimmed.
    auto made = testing::make_aac_stream({.frames = 30});
    EXPECT_TRUE(made) << made.error();
    return made ? *made : testing::AacStream{};
  }();
  return stream;
}

// The feed releases nothing before a video frame anchors the time line; anchor it now.
void anchor_now(ReceiverPipeline& p) {
  std::lock_guard lock(p.av_anchor->mutex);
  p.av_anchor->anchor =
      AvAnchor{.local_us = gst_clock_get_time(p.clock.get()) / 1000, .sender_pts_us = 0};
}

// Every frame of the stream decoded and at the audio sink.
bool all_reach_the_sink(ReceiverPipeline& p, const testing::AacStream& stream) {
  return eventually([&] { return p.audio_rendered_count->load() >= stream.frames.size(); }, 20s);
}

void push_aac(ReceiverPipeline& p, const testing::AacStream& stream) {
  for (const auto& frame : stream.frames) {
    p.push_audio_frame(frame.data, frame.pts_us, false);
  }
}

TEST(ReceiverPipelineAudio, AacConfigurationThenFramesReachTheSink) {
  ASSERT_FALSE(aac_stream().frames.empty());
  velmora::testing::LogLines log;
  auto p = build();
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->start_receiver_pipelines());
  p->push_audio_frame(aac_stream().config, 0, true);
  base::GstCapsPtr caps(gst_app_src_get_caps(GST_APP_SRC(p->audio_src.get())));
  ASSERT_TRUE(caps);
  base::GCharPtr text(gst_caps_to_string(caps.get()));
  EXPECT_NE(std::string(text.get())
                .find("audio/mpeg, mpegversion=(int)4, stream-format=(string)"
                      "raw, rate=(int)48000, channels=(int)2, codec_data="),
            std::string::npos)
      << text.get();

  anchor_now(*p);
  push_aac(*p, aac_stream());
  EXPECT_TRUE(all_reach_the_sink(*p, aac_stream()))
      << p->audio_pushed_count->load() << " pushed, " << p->audio_rendered_count->load()
      << " reached";
  EXPECT_EQ(p->audio_pushed_count->load(), aac_stream().frames.size());
  EXPECT_EQ(log.count("[Pontiro Receiver] audio buffers reached sink: 1"), 1U);
  EXPECT_TRUE(p->stop_receiver_pipelines());
}

TEST(ReceiverPipelineAudio, AlacThenAacKeepsTheParserOutAndStillDecodes) {
  ASSERT_FALSE(aac_stream().frames.empty());
  velmora::testing::LogLines log;
  auto p = build();
  ASSERT_TRUE(p);
  const std::vector<std::uint8_t> cookie(24, 0);
  configure_alac_audio(*p, cookie, 44100, 2);
  EXPECT_EQ(peer_element(p->audio_src.get(), "src").get(), p->decodebin.get());
  EXPECT_FALSE(peer_element(p->aacparse.get(), "src"));

  configure_aac_audio(*p, aac_stream().config, 48000, 2);
  EXPECT_EQ(peer_element(p->audio_src.get(), "src").get(), p->decodebin.get());
  EXPECT_FALSE(peer_element(p->aacparse.get(), "src"));
  EXPECT_FALSE(peer_element(p->aacparse.get(), "sink"));

  // decodebin decodes the AAC itself.
  ASSERT_TRUE(p->start_receiver_pipelines());
  anchor_now(*p);
  push_aac(*p, aac_stream());
  EXPECT_TRUE(all_reach_the_sink(*p, aac_stream()))
      << p->audio_rendered_count->load() << " reached";
  EXPECT_TRUE(p->stop_receiver_pipelines());
}

TEST(ReceiverPipelineAudio, StartAndEachAudioRestartReportTheAutosinkOutput) {
  velmora::testing::LogLines log;
  auto p = build();
  ASSERT_TRUE(p);
  const std::string line = "[Pontiro Receiver] audio autosink picked: [";
  ASSERT_TRUE(p->start_receiver_pipelines());
  ASSERT_TRUE(log.await(line, 1, 10s));
  ASSERT_TRUE(p->restart_audio_pipeline());
  ASSERT_TRUE(log.await(line, 2, 10s));
  for (const auto& picked : log.containing(line)) {
    // The private daemon's null sink, reached through pulsesink.
    EXPECT_TRUE(picked.text.starts_with(line + "pulsesink(")) << picked.text;
    EXPECT_TRUE(picked.text.ends_with(" mute=false)]")) << picked.text;
    EXPECT_EQ(picked.level, "info");
  }
  EXPECT_TRUE(p->stop_receiver_pipelines());
}

}  // namespace
}  // namespace velmora::receiver
