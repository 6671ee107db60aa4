// The pipeline's threads over their bodies: the pipeline clock wrapped once per thread, the
// strong references of the build turned weak where a thread must not keep its cells alive.
#include "receiver/gstreamer_pipeline/threads.h"

#include "receiver/gstreamer_pipeline/audio_feed.h"
#include "receiver/gstreamer_pipeline/av_sync.h"
#include "receiver/gstreamer_pipeline/bus_watch.h"
#include "receiver/gstreamer_pipeline/log.h"
#include "receiver/gstreamer_pipeline/pipeline.h"
#include "receiver/gstreamer_pipeline/pipeline_clock.h"
#include "receiver/gstreamer_pipeline/present_gdi.h"
#include "receiver/gstreamer_pipeline/present_tick.h"

namespace velmora::receiver {

void run_audio_feed(base::ThreadGroup& group, AudioFeedInputs inputs) {
  AudioFeedCells cells{inputs.av_anchor, inputs.audio_input_queue, inputs.audio_release_log};
  inputs.av_anchor.reset();
  inputs.audio_input_queue.reset();
  inputs.audio_release_log.reset();
  auto source = std::make_shared<base::GstPtr<GstElement>>(std::move(inputs.audio_src));
  pace_audio_feed(
      group, wrap_gst_clock(inputs.clock.get()), std::move(cells),
      [source, pushed = std::move(inputs.audio_pushed_count)](const QueuedAudioFrame& frame) {
        push_audio_buffer(source->get(), frame.payload, frame.pts_us, pushed);
      });
}

void run_present_tick(base::ThreadGroup& group, PresentTickInputs inputs) {
  PresentTick tick(
      [](PresentWindow window, std::int32_t width, std::int32_t height, std::int32_t frame_width,
         std::int32_t frame_height, CropRect crop, const std::uint8_t* pixels, std::size_t length) {
        return present_frame_gdi(window, width, height, frame_width, frame_height, crop, pixels,
                                 length, false);
      },
      std::move(inputs.frames_skipped_total), std::move(inputs.frames_rendered_count));
  std::weak_ptr<PresentQueueCell> queue = inputs.present_queue;
  std::weak_ptr<PresentTargetCell> target = inputs.present_target;
  std::weak_ptr<LastFrameCell> last = inputs.last_frame;
  std::weak_ptr<std::atomic<bool>> pending = inputs.present_pending;
  auto clock = wrap_gst_clock(inputs.clock.get());
  inputs = {};
  pace_present_tick(group, std::move(clock), std::move(tick), queue, target, last, pending);
}

void watch_video_bus(base::ThreadGroup& group, base::GstBusPtr bus) {
  watch_pipeline_bus(group, std::move(bus), WatchedPipeline::video);
}

void watch_audio_bus(base::ThreadGroup& group, base::GstBusPtr bus) {
  watch_pipeline_bus(group, std::move(bus), WatchedPipeline::audio);
}

void spawn_audio_sink_diagnostics(base::ThreadGroup& group, GstElement* audio_pipeline) {
  auto pipeline = std::make_shared<base::GstPtr<GstElement>>(share_gst_ref(audio_pipeline));
  auto started = group.start(
      "", [&group, pipeline] { log_audio_autosink_diagnostics(group, std::move(*pipeline)); });
  if (!started) {
    pipeline_log()->warn("[Pontiro Receiver] audio autosink diagnostics not started: {}",
                         started.error());
  }
}

}  // namespace velmora::receiver
