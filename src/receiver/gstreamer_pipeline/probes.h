// The decode pipelines' pad probes and decodebin's pad-added handler: they count media at the
// decoders and at the audio sink and measure the delay from an audio frame's release to the
// sink. Each lets its buffers pass unchanged and holds its cells for as long as its pad lives.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/gst_ptr.h"
#include "receiver/gstreamer_pipeline/cells.h"
#include "receiver/gstreamer_pipeline/pacing.h"

namespace velmora::receiver {

// What the audio sink probe shares with the pipeline and the audio feed.
struct AudioSinkProbeInputs {
  SharedCounter audio_rendered_count;
  std::shared_ptr<AudioReleaseLogCell> audio_release_log;
  base::GstPtr<GstClock> clock;
  std::shared_ptr<AudioDelayStatsCell> audio_delay_stats;
};

// The same, as the probe reads it.
struct AudioSinkObservation {
  SharedCounter rendered_count;
  std::shared_ptr<AudioReleaseLogCell> release_log;
  std::shared_ptr<const PipelineClock> clock;
  std::shared_ptr<AudioDelayStatsCell> delay_stats;
};

// A buffer probe on the "src" pad of `decoder` (avdec_h264, borrowed) counting what it decodes.
void install_video_decoder_probe(GstElement* decoder, SharedCounter video_decoder_output_count);

// decodebin's pad-added: links each new pad to `audioconvert`'s "sink" pad unless that is
// linked, and counts the decoded audio on it. Both elements borrowed.
void connect_decoded_audio_pad(GstElement* decodebin,
                               GstElement* audioconvert,
                               SharedCounter audio_decoder_output_count);

// A buffer probe on the "sink" pad of the auto audio sink (borrowed): counts what reaches it
// and measures the delay from each audio frame's release.
void install_audio_sink_probe(GstElement* audio_sink, AudioSinkProbeInputs inputs);

// One audio buffer reached the sink (the probe's work, without the pad).
void observe_audio_sink_buffer(const AudioSinkObservation& observation,
                               std::optional<std::uint64_t> pts_ns);

}  // namespace velmora::receiver
