// The threads that pace a ReceiverPipeline's media against its clock (audio feed, present tick),
// the observers that only log or repair (bus watchers, audio stall watch, audio sink
// diagnostics) and the pad probes and decodebin callback that count media.
#pragma once

#include <memory>

#include "base/gst_ptr.h"
#include "base/thread_group.h"
#include "receiver/gstreamer_pipeline/audio_watch.h"
#include "receiver/gstreamer_pipeline/cells.h"
#include "receiver/gstreamer_pipeline/pacing.h"
#include "receiver/gstreamer_pipeline/probes.h"

namespace velmora::receiver {

struct AudioFeedInputs {
  base::GstPtr<GstClock> clock;
  std::shared_ptr<AvAnchorCell> av_anchor;
  std::shared_ptr<AudioInputCell> audio_input_queue;
  std::shared_ptr<AudioReleaseLogCell> audio_release_log;
  base::GstPtr<GstElement> audio_src;
  SharedCounter audio_pushed_count;
};

struct PresentTickInputs {
  std::shared_ptr<PresentQueueCell> present_queue;
  base::GstPtr<GstClock> clock;
  std::shared_ptr<PresentTargetCell> present_target;
  std::shared_ptr<LastFrameCell> last_frame;
  SharedFlag present_pending;
  SharedCounter frames_skipped_total;
  SharedCounter frames_rendered_count;
};

// Thread bodies. Each runs on a thread of `group`. The feed and the tick hold the pipeline's
// cells weakly; they, and the bus watchers, run across stops and starts and return once the
// group stops or the cells are released (the pipeline object is gone).
void run_audio_feed(base::ThreadGroup& group, AudioFeedInputs inputs);
void run_present_tick(base::ThreadGroup& group, PresentTickInputs inputs);
void watch_video_bus(base::ThreadGroup& group, base::GstBusPtr bus);
void watch_audio_bus(base::ThreadGroup& group, base::GstBusPtr bus);

// Starts log_audio_autosink_diagnostics on `group` with its own reference to `audio_pipeline`
// (borrowed). A thread that cannot be made is logged; it never fails the caller.
void spawn_audio_sink_diagnostics(base::ThreadGroup& group, GstElement* audio_pipeline);

}  // namespace velmora::receiver
