// The appsink callbacks own the video and audio handles, so detaching them at stop releases
// the handles at once; the threads share only the stop flag and their inputs.
#include "direct_stream/pipeline.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <pthread.h>

#include "app/poison_mutex.h"
#include "base/gst_catch_up.h"
#include "base/gst_ptr.h"
#include "direct_stream/audio_compensation.h"
#include "direct_stream/audio_loudness.h"
#include "direct_stream/bus_watcher.h"
#include "direct_stream/capture_geometry.h"
#include "direct_stream/cast_summary.h"
#include "direct_stream/encoder_bitrate.h"
#include "direct_stream/pipeline_log.h"

namespace velmora::direct_stream {

namespace {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

constexpr const char* kStateChangeFailed = "Element failed to change its state";
constexpr std::chrono::milliseconds kEndOfStreamWait{200};

// Flush-start into every source's src pads from downstream: a live source waiting for data that
// does not come (a silent capture) leaves its wait, and with it the end-of-stream waiting on it.
void unblock_sources(GstElement* pipeline) {
  GstIterator* sources = gst_bin_iterate_sources(GST_BIN(pipeline));
  gst_iterator_foreach(
      sources,
      [](const GValue* item, gpointer) {
        auto* source = GST_ELEMENT(g_value_get_object(item));
        gst_element_foreach_src_pad(
            source,
            [](GstElement*, GstPad* pad, gpointer) -> gboolean {
              gst_pad_send_event(pad, gst_event_new_flush_start());
              return TRUE;
            },
            nullptr);
      },
      nullptr);
  gst_iterator_free(sources);
}

// Sends end-of-stream to a pipeline from a thread of its own. A live source takes it only
// between two buffers and holds the pipeline's state lock meanwhile, so a capture with nothing
// to deliver would hold the stop for ever. Leaving the scope joins the sender.
class EndOfStream {
public:
  explicit EndOfStream(GstElement* pipeline) {
    try {
      sender_ = std::jthread([this, pipeline] { send(pipeline); });
    } catch (const std::system_error&) {
      send(pipeline);  // no thread to spare: sent here, waiting as long as it takes
    }
  }

  EndOfStream(const EndOfStream&) = delete;
  EndOfStream& operator=(const EndOfStream&) = delete;

  // True once the sources took it, waiting at most `limit`.
  bool await_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return sent_cv_.wait_for(lock, limit, [this] { return sent_; });
  }

private:
  void send(GstElement* pipeline) {
    gst_element_send_event(pipeline, gst_event_new_eos());
    {
      std::lock_guard lock(mutex_);
      sent_ = true;
    }
    sent_cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable sent_cv_;
  bool sent_ = false;
  std::jthread sender_;  // last: joined before the members it uses go
};

std::uint64_t wall_clock_us() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// `name` empty leaves the thread unnamed.
template <class Body>
std::expected<std::jthread, std::string> spawn_thread(std::string name, Body body) {
  try {
    return std::jthread([name = std::move(name), body = std::move(body)]() mutable {
      if (!name.empty()) {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      }
      body();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// The element `name` of the bin when it is an appsink.
base::GstPtr<GstElement> find_app_sink(GstElement* pipeline, const char* name) {
  base::GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline), name));
  if (sink && !GST_IS_APP_SINK(sink.get())) {
    sink.reset();
  }
  return sink;
}

struct VideoCallbackState {
  VideoChannelHandle handle;
  StopFlag stop_flag;
  std::atomic<std::uint64_t> frames{0};
};

GstFlowReturn on_video_sample(GstAppSink* sink, gpointer data) {
  auto* state = static_cast<VideoCallbackState*>(data);
  if (state->stop_flag->load()) {
    return GST_FLOW_FLUSHING;
  }
  base::GstSamplePtr sample(gst_app_sink_pull_sample(sink));
  GstBuffer* buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
  if (buffer == nullptr) {
    return GST_FLOW_OK;
  }
  const std::uint64_t n = state->frames.fetch_add(1);
  if (n == 0) {
    pipeline_log()->info("pontiro-tcp | [GStreamer] First VIDEO frame captured!");
  } else if (n % 300 == 0) {
    pipeline_log()->info("pontiro-tcp | [GStreamer] Captured {} video frames...", n);
  }
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    return GST_FLOW_OK;
  }
  const std::uint64_t pts_us = wall_clock_us();
  std::vector<std::uint8_t> bytes(map.data, map.data + map.size);
  gst_buffer_unmap(buffer, &map);
  const bool keyframe = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  push_video_frame(state->handle, std::move(bytes), pts_us, keyframe);
  return GST_FLOW_OK;
}

struct AudioCallbackState {
  AudioChannelHandle handle;
  StopFlag stop_flag;
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> first_audio_us{0};
};

GstFlowReturn on_audio_sample(GstAppSink* sink, gpointer data) {
  auto* state = static_cast<AudioCallbackState*>(data);
  if (state->stop_flag->load()) {
    return GST_FLOW_FLUSHING;
  }
  base::GstSamplePtr sample(gst_app_sink_pull_sample(sink));
  if (!sample) {
    return GST_FLOW_OK;
  }
  // Every pulled sample counts, so the timeline stays on the 1,024-sample grid.
  const std::uint64_t n = state->frames.fetch_add(1);
  if (n == 0) {
    pipeline_log()->info("pontiro-tcp | [GStreamer] First AUDIO frame captured!");
    state->first_audio_us.store(wall_clock_us());
  } else if (n % 300 == 0) {
    pipeline_log()->info("pontiro-tcp | [GStreamer] Captured {} audio frames...", n);
  }
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    return GST_FLOW_OK;
  }
  const std::uint64_t pts_us = state->first_audio_us.load() + n * 1024000000ULL / 48000ULL;
  std::vector<std::uint8_t> bytes(map.data, map.data + map.size);
  gst_buffer_unmap(buffer, &map);
  push_audio_frame(state->handle, std::move(bytes), pts_us);
  return GST_FLOW_OK;
}

template <class State>
void attach_samples(GstElement* sink,
                    GstFlowReturn (*on_sample)(GstAppSink*, gpointer),
                    std::unique_ptr<State> state) {
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, state.release(),
                             [](gpointer data) { delete static_cast<State*>(data); });
}

// The old callbacks' state (and the handle in it) is released once no call is running.
void detach_samples(GstElement* pipeline, const char* name) {
  if (auto sink = find_app_sink(pipeline, name)) {
    GstAppSinkCallbacks none{};
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &none, nullptr, nullptr);
  }
}

class DirectGStreamerPipeline final : public DirectPipeline {
public:
  DirectGStreamerPipeline(base::GstPtr<GstElement> pipeline,
                          StopFlag stop_flag,
                          base::GstPtr<GstElement> encoder,
                          DirectPipelineInputs& inputs,
                          const DirectDescription& description)
      : pipeline_(std::move(pipeline)), stop_flag_(std::move(stop_flag)),
        encoder_(std::move(encoder)), control_channel_(std::move(inputs.control)),
        rate_record_(std::move(inputs.rate_record)), stats_(std::move(inputs.stats)),
        captured_(description.captured), output_(description.output),
        hardware_encoder_(description.encoder_factory == "mfh264enc") {}

  // Nothing is released while it plays: a started pipeline that nobody stopped is stopped here.
  ~DirectGStreamerPipeline() override {
    if (started_.load()) {
      (void)stop();
    }
  }

  std::expected<void, std::string> start() override {
    started_.store(true);
    stop_flag_->store(false);

    if (base::GstBusPtr bus{gst_element_get_bus(pipeline_.get())}) {
      auto watcher =
          spawn_thread(std::string(), [stop = stop_flag_, bus = std::move(bus)]() mutable {
            watch_direct_pipeline_bus(stop, std::move(bus));
          });
      if (!watcher) {
        return fail_after_threads(fmt::format("Failed to spawn bus watcher: {}", watcher.error()));
      }
      if (auto added = add_thread(std::move(*watcher)); !added) {
        return fail_after_threads(added.error());
      }
    } else {
      pipeline_log()->warn("pontiro-tcp | Pipeline has no bus!");
    }

    if (encoder_ && rate_record_) {
      EncoderBitrateInputs in;
      in.bitrate_kbps = rate_record_->bitrate_kbps;
      in.keyframe_requested = rate_record_->keyframe_requested;
      in.stop_flag = stop_flag_;
      in.pipeline = std::make_unique<WeakObjectRef>(pipeline_.get());
      in.encoder.reset(GST_ELEMENT(gst_object_ref(encoder_.get())));
      in.hardware_encoder = hardware_encoder_;
      auto abr = spawn_thread("pontiro-tcp-abr-monitor", [in = std::move(in)]() mutable {
        adjust_encoder_bitrate_loop(std::move(in));
      });
      if (!abr) {
        return fail_after_threads(fmt::format("Failed to spawn ABR monitor: {}", abr.error()));
      }
      if (auto added = add_thread(std::move(*abr)); !added) {
        return fail_after_threads(added.error());
      }
    }

    if (GstElement* gain = gst_bin_get_by_name(GST_BIN(pipeline_.get()), "audio_capture_gain")) {
      auto compensation =
          spawn_thread("pontiro-tcp-audio-volume-compensation",
                       [gain, stop = stop_flag_] { run_volume_compensation(gain, stop); });
      if (!compensation) {
        gst_object_unref(gain);
        pipeline_log()->warn("pontiro-tcp | failed to spawn audio volume compensation thread: {}",
                             compensation.error());
      } else if (auto added = add_thread(std::move(*compensation)); !added) {
        return fail_after_threads(added.error());
      }
    }

    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      (void)stop();
      return std::unexpected(fmt::format("Failed to start pipeline: {}", kStateChangeFailed));
    }
    return {};
  }

  std::expected<void, std::string> stop() override {
    if (stop_flag_->exchange(true)) {
      return {};
    }
    detach_samples(pipeline_.get(), "video_sink");
    detach_samples(pipeline_.get(), "audio_sink");
    if (auto threads = pipeline_threads_.lock()) {
      std::vector<std::jthread> taken = std::move(**threads);
      (*threads)->clear();
      for (auto& thread : taken) {
        thread.join();
      }
    }
    {
      EndOfStream eos(pipeline_.get());
      if (!eos.await_for(kEndOfStreamWait)) {
        unblock_sources(pipeline_.get());
      }
    }
    if (gst_element_set_state(pipeline_.get(), GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
      return std::unexpected(fmt::format("Failed to stop pipeline: {}", kStateChangeFailed));
    }
    started_.store(false);
    if (stats_ != nullptr) {
      log_cast_summary_report(*stats_);
    }
    return {};
  }

  std::expected<void, std::string> set_fit_mode(std::string_view mode) override {
    apply_fit_mode(pipeline_.get(), mode, captured_, output_);
    return {};
  }

  GstElement* element() const { return pipeline_.get(); }

  const DirectSessionStatsPtr& stats() const { return stats_; }

private:
  std::expected<void, std::string> add_thread(std::jthread thread) {
    auto threads = pipeline_threads_.lock();
    if (!threads) {
      // Not listed, so nobody would join it: it ends with the flag and is joined here.
      stop_flag_->store(true);
      thread.join();
      return std::unexpected(threads.error());
    }
    (*threads)->push_back(std::move(thread));
    return {};
  }

  // The threads already launched must not outlive the failed start.
  std::unexpected<std::string> fail_after_threads(std::string message) {
    stop_flag_->store(false);
    (void)stop();
    return std::unexpected(std::move(message));
  }

  base::GstPtr<GstElement> pipeline_;
  StopFlag stop_flag_;
  base::GstPtr<GstElement> encoder_;
  std::optional<ControlChannelHandle> control_channel_;
  std::optional<AbrSharedState> rate_record_;
  DirectSessionStatsPtr stats_;
  app::PoisonMutex<std::vector<std::jthread>> pipeline_threads_;
  FrameSize captured_;
  FrameSize output_;
  bool hardware_encoder_ = false;
  std::atomic<bool> started_{false};
};

// The capture's videorate would fill a gap with copies of the frame before it, in the capture's
// own thread; on a loaded machine the copies take longer to encode than the gap they fill, the
// next gap is longer, and the picture freezes on an old frame. To choose between copying and
// dropping it also holds each frame until the next one comes, a frame of latency. The source
// runs at the rate asked for, so the rate only has to drop.
void drop_only_capture_rate(GstElement* pipeline) {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory != nullptr && g_strcmp0(GST_OBJECT_NAME(factory), "videorate") == 0) {
      g_object_set(element, "drop-only", TRUE, nullptr);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

// The fit compositor's output far behind its newest input is dropped, for the same reason.
void bound_compositor_lag(GstElement* pipeline) {
  constexpr GstClockTime kLagLimit = 100 * GST_MSECOND;
  base::GstPtr<GstElement> compositor(gst_bin_get_by_name(GST_BIN(pipeline), "fit_comp"));
  if (!compositor) {
    return;
  }
  base::GstPtr<GstPad> input(gst_element_get_static_pad(compositor.get(), "sink_0"));
  base::GstPtr<GstPad> output(gst_element_get_static_pad(compositor.get(), "src"));
  if (input && output) {
    base::drop_output_lagging_input(input.get(), output.get(), kLagLimit);
  }
}

}  // namespace

GstElement* gst_pipeline_of(DirectPipeline& pipeline) {
  auto* gstreamer = dynamic_cast<DirectGStreamerPipeline*>(&pipeline);
  return gstreamer != nullptr ? gstreamer->element() : nullptr;
}

DirectSessionStatsPtr session_stats_of(DirectPipeline& pipeline) {
  auto* gstreamer = dynamic_cast<DirectGStreamerPipeline*>(&pipeline);
  return gstreamer != nullptr ? gstreamer->stats() : nullptr;
}

std::expected<DirectPipelineOwner, std::string>
create_direct_pipeline(DirectPipelineInputs inputs, const DirectPipelineHost& host) {
  DirectDescriptionRequest request;
  request.capture = inputs.capture;
  request.width = inputs.width;
  request.height = inputs.height;
  request.fps = inputs.fps;
  request.bitrate_kbps = inputs.bitrate_kbps;
  request.mode = inputs.mode;
  request.capture_mode = inputs.capture_mode;
  request.encoder = inputs.encoder;
  request.with_audio = inputs.audio.has_value();
  auto description = compose_direct_description(request, host);
  if (!description) {
    return std::unexpected(description.error());
  }

  base::GErrorPtr error;
  GstElement* parsed = gst_parse_launch(description->text.c_str(), base::out_ptr(error));
  base::GstPtr<GstElement> pipeline(parsed ? GST_ELEMENT(gst_object_ref_sink(parsed)) : nullptr);
  if (error || !pipeline) {
    return std::unexpected(
        fmt::format("Failed to parse pipeline: {}", base::error_text(error, "no element")));
  }
  if (!GST_IS_PIPELINE(pipeline.get())) {
    return std::unexpected(std::string("Failed to downcast to Pipeline"));
  }

  drop_only_capture_rate(pipeline.get());
  bound_compositor_lag(pipeline.get());
  base::GstPtr<GstElement> encoder(gst_bin_get_by_name(GST_BIN(pipeline.get()), "video_enc"));
  base::GstPtr<GstElement> video_sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "video_sink"));
  if (!video_sink) {
    return std::unexpected(std::string("Failed to get video_sink"));
  }
  if (!GST_IS_APP_SINK(video_sink.get())) {
    return std::unexpected(std::string("Failed to downcast to AppSink"));
  }

  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto video = std::make_unique<VideoCallbackState>();
  video->handle = std::move(inputs.video);
  video->stop_flag = stop_flag;
  attach_samples(video_sink.get(), on_video_sample, std::move(video));

  if (inputs.audio) {
    pipeline_log()->info("pontiro-tcp | Attaching audio appsink callbacks...");
    base::GstPtr<GstElement> audio_sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "audio_sink"));
    if (!audio_sink) {
      pipeline_log()->error("pontiro-tcp | audio_sink not found in pipeline");
      inputs.audio.reset();
    } else if (!GST_IS_APP_SINK(audio_sink.get())) {
      pipeline_log()->error("pontiro-tcp | Failed to downcast audio sink to AppSink");
      inputs.audio.reset();
    } else {
      auto audio = std::make_unique<AudioCallbackState>();
      audio->handle = std::move(*inputs.audio);
      audio->stop_flag = stop_flag;
      inputs.audio.reset();
      attach_samples(audio_sink.get(), on_audio_sample, std::move(audio));
      pipeline_log()->info("pontiro-tcp | Audio appsink callbacks attached.");
    }
    if (auto rms_sink = find_app_sink(pipeline.get(), "audio_rms_sink")) {
      attach_pcm_loudness(rms_sink.get(), stop_flag,
                          std::make_shared<std::atomic<std::uint64_t>>(0));
      pipeline_log()->info("pontiro-tcp | Audio RMS probe attached.");
    }
  } else {
    pipeline_log()->info(
        "pontiro-tcp | No audio producer provided, skipping audio pipeline callbacks.");
  }

  return std::make_unique<DirectGStreamerPipeline>(std::move(pipeline), std::move(stop_flag),
                                                   std::move(encoder), inputs, *description);
}

}  // namespace velmora::direct_stream
