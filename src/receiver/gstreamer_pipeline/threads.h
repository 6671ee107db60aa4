// The threads that pace a ReceiverPipeline's media against its clock (audio feed, present tick),
// the observers that only log or repair (bus watchers, audio stall watch, audio sink
// diagnostics) and the pad probes and decodebin callback that count media.
#pragma once

#include <memory>

#include "base/gst_ptr.h"
#include "base/thread_group.h"
#include "receiver/gstreamer_pipeline/cells.h"
#include "receiver/gstreamer_pipeline/pacing.h"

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

struct AudioSinkProbeInputs {
  SharedCounter audio_rendered_count;
  std::shared_ptr<AudioReleaseLogCell> audio_release_log;
  base::GstPtr<GstClock> clock;
  std::shared_ptr<AudioDelayStatsCell> audio_delay_stats;
};

// Thread bodies. Each runs on a thread of `group` and returns once the group stops (the
// pipeline object is released); until then the feed, the tick and the bus watchers run across
// stops and starts.
void run_audio_feed(base::ThreadGroup& group, AudioFeedInputs inputs);
void run_present_tick(base::ThreadGroup& group, PresentTickInputs inputs);
void watch_video_bus(base::ThreadGroup& group, base::GstBusPtr bus);
void watch_audio_bus(base::ThreadGroup& group, base::GstBusPtr bus);
// One check 4 s after the start; restarts an audio pipeline that swallows audio.
void watch_audio_stall(base::ThreadGroup& group,
                       SharedCounter audio_pushed_count,
                       SharedCounter audio_rendered_count,
                       base::GstPtr<GstElement> audio_pipeline);
// One report 1.5 s after a start or an audio restart of the output the auto sink picked.
void log_audio_autosink_diagnostics(base::ThreadGroup& group,
                                    base::GstPtr<GstElement> audio_pipeline);

// Starts log_audio_autosink_diagnostics on `group` with its own reference to `audio_pipeline`
// (borrowed). A thread that cannot be made is logged; it never fails the caller.
void spawn_audio_sink_diagnostics(base::ThreadGroup& group, GstElement* audio_pipeline);

// Probes and the decodebin callback; each keeps its data as long as its pad or element.
// A buffer probe on the "src" pad of `decoder` (avdec_h264, borrowed).
void install_video_decoder_probe(GstElement* decoder, SharedCounter video_decoder_output_count);
// decodebin's pad-added: links the new pad to `audioconvert`'s sink unless that is linked, and
// counts the decoded audio on it. Both elements borrowed.
void connect_decoded_audio_pad(GstElement* decodebin,
                               GstElement* audioconvert,
                               SharedCounter audio_decoder_output_count);
// A buffer probe on the "sink" pad of the auto audio sink (borrowed).
void install_audio_sink_probe(GstElement* audio_sink, AudioSinkProbeInputs inputs);

}  // namespace velmora::receiver
