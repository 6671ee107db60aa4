// The decode pipelines' pad probes and decodebin's pad-added handler: they count media at the
// decoders and at the audio sink and measure the delay from an audio frame's release to the
// sink. Each lets its buffers pass unchanged and holds its cells for as long as its pad lives.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "receiver/gstreamer_pipeline/pacing.h"

typedef struct _GstElement GstElement;  // NOLINT(readability-identifier-naming): GStreamer's

namespace velmora::receiver {

using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

struct AudioSinkObservation {
  SharedCounter rendered_count;
  std::shared_ptr<AudioReleaseLogCell> release_log;
  std::shared_ptr<const PipelineClock> clock;
  std::shared_ptr<AudioDelayStatsCell> delay_stats;
};

// Counts the buffers leaving the H.264 decoder's "src" pad; false when it has none.
bool install_video_decoder_probe(GstElement* decoder, SharedCounter decoded_count);

// Links each pad decodebin adds to audioconvert's free "sink" pad and counts what leaves it.
void connect_decoded_audio_pads(GstElement* decodebin,
                                GstElement* audioconvert,
                                SharedCounter decoded_count);

// Observes the buffers entering the auto audio sink's "sink" pad; false when it has none.
bool install_audio_sink_probe(GstElement* autosink, AudioSinkObservation observation);

// One audio buffer reached the sink (what the sink probe does, without the pad).
void observe_audio_sink_buffer(const AudioSinkObservation& observation,
                               std::optional<std::uint64_t> pts_ns);

}  // namespace velmora::receiver
