// Build, start, stop, audio restart, mute, display info and control link of the receiver's
// decode pipelines; the frame and presenter operations forward to av_sync and presenter.
#include "receiver/gstreamer_pipeline/pipeline.h"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "base/gobject_ptr.h"
#include "receiver/gstreamer_pipeline/log.h"

namespace velmora::receiver {
namespace {

constexpr const char* kStateChangeFailed = "Element failed to change its state";

// The output's own buffer, in microseconds. At the sink's 200 ms an idle sound server
// (PulseAudio's null sink) took some 1.5 s to start a new stream while the sink held the streaming
// thread: what the feed released meanwhile stayed queued in front of the sink for the whole
// session, as the feed releases in real time. At this size the server starts the stream at once
// and the sink takes what arrives while it does.
constexpr gint64 kAudioOutputBufferUs = 600'000;

// autoaudiosink makes its output element when it opens; size that element's buffer then.
void size_audio_output_buffer(GstBin* /*autosink*/, GstElement* output, gpointer /*data*/) {
  GParamSpec* buffer_time = g_object_class_find_property(G_OBJECT_GET_CLASS(output), "buffer-time");
  if (buffer_time != nullptr && G_PARAM_SPEC_VALUE_TYPE(buffer_time) == G_TYPE_INT64) {
    g_object_set(output, "buffer-time", kAudioOutputBufferUs, nullptr);
  }
}

std::expected<base::GstPtr<GstElement>, std::string> make_element(const char* factory,
                                                                  const char* name = nullptr) {
  GstElement* element = gst_element_factory_make(factory, name);
  if (element == nullptr) {
    return std::unexpected(
        fmt::format("Failed to create element from factory name '{}' (missing plug-in)", factory));
  }
  return base::GstPtr<GstElement>(GST_ELEMENT(gst_object_ref_sink(element)));
}

struct ElementSpec {
  const char* factory;
  const char* name = nullptr;  // null: GStreamer numbers it
};

// In table order; the first missing factory fails with its name.
template <std::size_t N>
std::expected<std::array<base::GstPtr<GstElement>, N>, std::string>
make_elements(const std::array<ElementSpec, N>& specs) {
  std::array<base::GstPtr<GstElement>, N> elements;
  for (std::size_t i = 0; i < N; ++i) {
    auto made = make_element(specs[i].factory, specs[i].name);
    if (!made) {
      return std::unexpected(made.error());
    }
    elements[i] = std::move(*made);
  }
  return elements;
}

base::GstPtr<GstElement> make_pipeline() {
  return base::GstPtr<GstElement>(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
}

bool set_state(GstElement* element, GstState state) {
  return gst_element_set_state(element, state) != GST_STATE_CHANGE_FAILURE;
}

std::string element_name(GstElement* element) {
  base::GCharPtr name(gst_object_get_name(GST_OBJECT(element)));
  return name ? std::string(name.get()) : std::string();
}

std::expected<void, std::string> add_and_link(GstElement* bin,
                                              std::span<GstElement* const> elements,
                                              std::span<const std::pair<int, int>> links) {
  for (GstElement* element : elements) {
    if (!gst_bin_add(GST_BIN(bin), element)) {
      return std::unexpected(std::string("Failed to add elements"));
    }
  }
  for (auto [from, to] : links) {
    if (!gst_element_link(elements[from], elements[to])) {
      return std::unexpected(fmt::format("Failed to link elements '{}' and '{}'",
                                         element_name(elements[from]), element_name(elements[to])));
    }
  }
  return {};
}

// The bodies own move-only references; std::function wants a copyable callable.
template <class Inputs, class Body>
std::expected<void, std::string>
start_thread(base::ThreadGroup& group, const char* name, Inputs inputs, Body body) {
  auto shared = std::make_shared<Inputs>(std::move(inputs));
  return group.start(name, [&group, shared, body] { body(group, std::move(*shared)); });
}

void reset_session_state(ReceiverPipeline& p) {
  {
    std::lock_guard lock(p.display_info->mutex);
    p.display_info->value.reset();
  }
  {
    std::lock_guard lock(p.content_detection->mutex);
    p.content_detection->state = ContentDetectionState{};
  }
  {
    std::lock_guard lock(p.av_anchor->mutex);
    p.av_anchor->anchor.reset();
  }
  p.awaiting_keyframe.store(false);
  p.audio_pushed_count->store(0);
  p.audio_rendered_count->store(0);
  {
    std::lock_guard lock(p.audio_input_queue->mutex);
    p.audio_input_queue->queue.reset();
  }
  std::deque<PendingVideoFrame> dropped;
  {
    std::lock_guard lock(p.present_queue->mutex);
    dropped.swap(p.present_queue->frames);
  }
}

std::expected<void, std::string> build_video_branch(ReceiverPipeline& p) {
  auto made = make_elements<6>({{{"appsrc", "video_src"},
                                 {"h264parse"},
                                 {"queue"},
                                 {"avdec_h264"},
                                 {"videoconvert"},
                                 {"appsink"}}});
  if (!made) {
    return std::unexpected(made.error());
  }
  auto& [src, parse, queue, decoder, convert, sink] = *made;
  if (!GST_IS_APP_SINK(sink.get())) {
    return std::unexpected(std::string("failed to create Pontiro video appsink"));
  }

  base::GstCapsPtr src_caps(
      gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, "byte-stream",
                          "alignment", G_TYPE_STRING, "au", "width", G_TYPE_INT, 1280, "height",
                          G_TYPE_INT, 720, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr));
  g_object_set(src.get(), "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", FALSE,
               "block", FALSE, "max-bytes", static_cast<guint64>(16777216), "caps", src_caps.get(),
               nullptr);
  g_object_set(parse.get(), "config-interval", -1, nullptr);
  g_object_set(queue.get(), "max-size-buffers", 120U, "max-size-bytes", 16777216U, "max-size-time",
               static_cast<guint64>(4000000000ULL), nullptr);
  base::GstCapsPtr sink_caps(
      gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", nullptr));
  g_object_set(sink.get(), "caps", sink_caps.get(), "sync", FALSE, "async", FALSE, "max-buffers",
               2U, "drop", TRUE, nullptr);

  install_video_sample_handler(
      sink.get(), VideoSampleCells{
                      .decoded_video_size = p.decoded_video_size,
                      .decoded_video_count = p.decoded_video_count,
                      .content_detection = p.content_detection,
                      .present_target = p.present_target,
                      .display_info = p.display_info,
                      .effective_crop = p.effective_crop,
                      .clock = share_gst_ref(p.clock.get()),
                      .present_queue = p.present_queue,
                      .sample_counter = std::make_shared<std::atomic<std::uint64_t>>(0),
                  });

  const std::array<GstElement*, 6> elements{src.get(),     parse.get(),   queue.get(),
                                            decoder.get(), convert.get(), sink.get()};
  constexpr std::array<std::pair<int, int>, 5> kLinks{{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}};
  if (auto added = add_and_link(p.video_pipeline.get(), elements, kLinks); !added) {
    return added;
  }
  install_video_decoder_probe(decoder.get(), std::make_shared<std::atomic<std::uint64_t>>(0));
  p.video_src = std::move(src);
  return {};
}

std::expected<void, std::string> build_audio_branch(ReceiverPipeline& p) {
  auto made = make_elements<7>({{{"appsrc", "audio_src"},
                                 {"aacparse"},
                                 {"decodebin"},
                                 {"audioconvert"},
                                 {"audioresample"},
                                 {"volume"},
                                 {"autoaudiosink", "pontiro_audio_autosink"}}});
  if (!made) {
    return std::unexpected(made.error());
  }
  auto& [src, parse, decodebin, convert, resample, volume, sink] = *made;

  g_object_set(src.get(), "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", FALSE,
               "block", FALSE, nullptr);
  g_object_set(volume.get(), "mute", FALSE, nullptr);
  g_object_set(sink.get(), "sync", FALSE, nullptr);
  g_signal_connect(sink.get(), "element-added", G_CALLBACK(size_audio_output_buffer), nullptr);

  const std::array<GstElement*, 7> elements{src.get(),     parse.get(),    decodebin.get(),
                                            convert.get(), resample.get(), volume.get(),
                                            sink.get()};
  // decodebin's source pad appears with the stream; the pad-added handler links it.
  constexpr std::array<std::pair<int, int>, 5> kLinks{{{0, 1}, {1, 2}, {3, 4}, {4, 5}, {5, 6}}};
  if (auto added = add_and_link(p.audio_pipeline.get(), elements, kLinks); !added) {
    return added;
  }
  install_audio_sink_probe(sink.get(),
                           AudioSinkProbeInputs{
                               .audio_rendered_count = p.audio_rendered_count,
                               .audio_release_log = p.audio_release_log,
                               .clock = share_gst_ref(p.clock.get()),
                               .audio_delay_stats = std::make_shared<AudioDelayStatsCell>(),
                           });
  connect_decoded_audio_pad(decodebin.get(), convert.get(),
                            std::make_shared<std::atomic<std::uint64_t>>(0));
  p.audio_src = std::move(src);
  p.aacparse = std::move(parse);
  p.decodebin = std::move(decodebin);
  p.volume = std::move(volume);
  return {};
}

std::expected<void, std::string> start_build_threads(ReceiverPipeline& p) {
  auto feed = start_thread(p.threads, "pontiro-audio-feed",
                           AudioFeedInputs{
                               .clock = share_gst_ref(p.clock.get()),
                               .av_anchor = p.av_anchor,
                               .audio_input_queue = p.audio_input_queue,
                               .audio_release_log = p.audio_release_log,
                               .audio_src = share_gst_ref(p.audio_src.get()),
                               .audio_pushed_count = p.audio_pushed_count,
                           },
                           run_audio_feed);
  if (!feed) {
    return std::unexpected("failed to start audio feed thread: " + feed.error());
  }
  auto tick =
      start_thread(p.threads, "pontiro-present-tick",
                   PresentTickInputs{
                       .present_queue = p.present_queue,
                       .clock = share_gst_ref(p.clock.get()),
                       .present_target = p.present_target,
                       .last_frame = p.last_frame,
                       .present_pending = p.present_pending,
                       .frames_skipped_total = std::make_shared<std::atomic<std::uint64_t>>(0),
                       .frames_rendered_count = std::make_shared<std::atomic<std::uint64_t>>(0),
                   },
                   run_present_tick);
  if (!tick) {
    return std::unexpected("failed to start present tick thread: " + tick.error());
  }
  if (base::GstBusPtr bus(gst_element_get_bus(p.video_pipeline.get())); bus) {
    auto watcher =
        start_thread(p.threads, "pontiro-video-gst-bus", std::move(bus), watch_video_bus);
    if (!watcher) {
      return std::unexpected("failed to start video GStreamer bus watcher: " + watcher.error());
    }
  }
  if (base::GstBusPtr bus(gst_element_get_bus(p.audio_pipeline.get())); bus) {
    auto watcher =
        start_thread(p.threads, "pontiro-audio-gst-bus", std::move(bus), watch_audio_bus);
    if (!watcher) {
      return std::unexpected("failed to start audio GStreamer bus watcher: " + watcher.error());
    }
  }
  return {};
}

}  // namespace

ReceiverPipeline::ReceiverPipeline()
    : present_target(std::make_shared<PresentTargetCell>()),
      effective_crop(std::make_shared<VideoSizeCell>()),
      display_info(std::make_shared<VideoSizeCell>()),
      content_detection(std::make_shared<ContentDetectionCell>()),
      av_anchor(std::make_shared<AvAnchorCell>()),
      present_queue(std::make_shared<PresentQueueCell>()),
      audio_pushed_count(std::make_shared<std::atomic<std::uint64_t>>(0)),
      audio_rendered_count(std::make_shared<std::atomic<std::uint64_t>>(0)),
      audio_input_queue(std::make_shared<AudioInputCell>()),
      decoded_video_size(std::make_shared<DecodedVideoSizeCell>()),
      decoded_video_count(std::make_shared<std::atomic<std::uint64_t>>(0)),
      last_frame(std::make_shared<LastFrameCell>()),
      present_pending(std::make_shared<std::atomic<bool>>(false)),
      audio_release_log(std::make_shared<AudioReleaseLogCell>()),
      audio_run(std::make_shared<AudioRun>()) {
}

ReceiverPipeline::~ReceiverPipeline() {
  // The threads hold their own references to cells and elements; they end first, then the
  // pipelines are released in the NULL state.
  threads.stop_and_join();
  if (video_pipeline) {
    gst_element_set_state(video_pipeline.get(), GST_STATE_NULL);
  }
  if (audio_pipeline) {
    gst_element_set_state(audio_pipeline.get(), GST_STATE_NULL);
  }
}

std::expected<ReceiverPipelinePtr, std::string> build_receiver_pipeline() {
  base::GErrorPtr error;
  if (!gst_init_check(nullptr, nullptr, base::out_ptr(error))) {
    return std::unexpected(error ? std::string(error->message)
                                 : std::string("GStreamer could not be initialised"));
  }
  auto p = std::make_shared<ReceiverPipeline>();
  p->video_pipeline = make_pipeline();
  p->audio_pipeline = make_pipeline();
  p->clock.reset(gst_system_clock_obtain());
  if (auto video = build_video_branch(*p); !video) {
    return std::unexpected(video.error());
  }
  if (auto audio = build_audio_branch(*p); !audio) {
    return std::unexpected(audio.error());
  }
  if (auto started = start_build_threads(*p); !started) {
    return std::unexpected(started.error());
  }
  return p;
}

std::expected<void, std::string> ReceiverPipeline::start_receiver_pipelines() {
  reset_session_state(*this);
  // COM has no counterpart here.
  gst_pipeline_use_clock(GST_PIPELINE(video_pipeline.get()), clock.get());
  if (!set_state(video_pipeline.get(), GST_STATE_READY)) {
    return std::unexpected(std::string(kStateChangeFailed));
  }
  // Without a start time the pipeline keeps base time 0 on PLAYING, so its running time is the
  // clock's time, the time base of the frame stamps.
  gst_element_set_start_time(video_pipeline.get(), GST_CLOCK_TIME_NONE);
  gst_element_set_base_time(video_pipeline.get(), 0);
  if (!set_state(video_pipeline.get(), GST_STATE_PLAYING)) {
    return std::unexpected(std::string(kStateChangeFailed));
  }
  std::uint64_t started = 0;
  {
    std::lock_guard lock(audio_run->mutex);
    started = ++audio_run->last_started;
    audio_run->current = started;
    if (!set_state(audio_pipeline.get(), GST_STATE_NULL) ||
        !set_state(audio_pipeline.get(), GST_STATE_PLAYING)) {
      return std::unexpected(std::string(kStateChangeFailed));
    }
  }
  auto stall = start_thread(threads, "pontiro-audio-stall-watch",
                            std::tuple{audio_pushed_count, audio_rendered_count,
                                       share_gst_ref(audio_pipeline.get()), audio_run, started},
                            [](base::ThreadGroup& group, auto cells) {
                              auto [pushed, rendered, pipeline, run, number] = std::move(cells);
                              watch_audio_stall(group, std::move(pushed), std::move(rendered),
                                                std::move(pipeline), std::move(run), number);
                            });
  if (!stall) {
    return std::unexpected("failed to start audio stall watcher: " + stall.error());
  }
  spawn_audio_sink_diagnostics(threads, audio_pipeline.get());
  return {};
}

std::expected<void, std::string> ReceiverPipeline::stop_receiver_pipelines() {
  if (!set_state(video_pipeline.get(), GST_STATE_NULL)) {
    return std::unexpected(std::string(kStateChangeFailed));
  }
  // Under the run's lock: a stall watch of this session that wakes now leaves it stopped.
  std::lock_guard lock(audio_run->mutex);
  audio_run->current = 0;
  if (!set_state(audio_pipeline.get(), GST_STATE_NULL)) {
    return std::unexpected(std::string(kStateChangeFailed));
  }
  return {};
}

std::expected<void, std::string> ReceiverPipeline::restart_audio_pipeline() {
  if (!set_state(audio_pipeline.get(), GST_STATE_NULL) ||
      !set_state(audio_pipeline.get(), GST_STATE_PLAYING)) {
    return std::unexpected(std::string(kStateChangeFailed));
  }
  spawn_audio_sink_diagnostics(threads, audio_pipeline.get());
  return {};
}

void ReceiverPipeline::set_audio_muted(bool muted) {
  pipeline_log()->info("[Pontiro Receiver] audio mute set to {}", muted);
  g_object_set(volume.get(), "mute", muted ? TRUE : FALSE, nullptr);
}

std::optional<ReceiverVideoSize> ReceiverPipeline::read_effective_crop() {
  std::lock_guard lock(effective_crop->mutex);
  return effective_crop->value;
}

void ReceiverPipeline::apply_display_info(std::optional<ReceiverVideoSize> info) {
  std::lock_guard lock(display_info->mutex);
  if (info) {
    if (display_info->value && *display_info->value == *info) {
      return;
    }
    pipeline_log()->info(
        "[Pontiro Receiver] display_info applied: frame={}x{}, rect=({}, {}) {}x{}",
        info->frame_width, info->frame_height, info->content_x, info->content_y,
        info->content_width, info->content_height);
    display_info->value = info;
  } else if (display_info->value) {
    pipeline_log()->info("[Pontiro Receiver] display_info cleared");
    display_info->value.reset();
  }
}

void ReceiverPipeline::push_video_frame(std::span<const std::uint8_t> data,
                                        std::uint64_t pts_us,
                                        bool sender_key_frame) {
  receiver::push_video_frame(*this, data, pts_us, sender_key_frame);
}

void ReceiverPipeline::push_audio_frame(std::span<const std::uint8_t> data,
                                        std::uint64_t pts_us,
                                        bool is_config) {
  receiver::push_audio_frame(*this, data, pts_us, is_config);
}

std::expected<void, std::string> ReceiverPipeline::bind_present_target(NativeWindowHandle window,
                                                                       std::int32_t width,
                                                                       std::int32_t height) {
  return receiver::bind_present_target(*this, window, width, height);
}

void ReceiverPipeline::set_control_link(SharedReceiverSession link) {
  SharedReceiverSession previous;
  {
    std::lock_guard lock(control_link.mutex);
    previous = std::exchange(control_link.session, std::move(link));
  }
  // The previous link goes here, outside the lock.
}

}  // namespace velmora::receiver
