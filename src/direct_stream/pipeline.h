// The direct session's GStreamer capture and encode pipeline, built from the session's channel
// handles and video parameters: the appsinks hand frames to the handles' queues.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "direct_stream/channel_handles.h"
#include "direct_stream/direct_pipeline.h"
#include "direct_stream/pipeline_compose.h"
#include "direct_stream/session_records.h"
#include "records/records/mirroring.h"

typedef struct _GstElement GstElement;  // NOLINT(readability-identifier-naming): GStreamer's

namespace velmora::direct_stream {

// The one implementation of DirectPipeline: start launches the bus watcher, the encoder bitrate
// thread and (device loopback) the volume compensation; stop joins them. A failed start has
// stopped what it launched. Releasing a started pipeline that was not stopped stops it first.

// Everything the build is given; the handles and records are moved in and owned from then on.
struct DirectPipelineInputs {
  VideoChannelHandle video;
  std::optional<AudioChannelHandle> audio;
  std::optional<ControlChannelHandle> control;
  const records::MirrorConfig* capture = nullptr;  // borrowed for the build
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t bitrate_kbps = 0;
  std::optional<AbrSharedState> rate_record;
  DirectSessionStatsPtr stats;
  std::optional<std::string> mode;
  std::optional<std::string> capture_mode;
  std::optional<std::string> encoder;
};

// The GStreamer pipeline behind `pipeline` (borrowed), for diagnostics and tests; null for
// any other implementation.
GstElement* gst_pipeline_of(DirectPipeline& pipeline);

// The session statistics `pipeline` holds, for diagnostics and tests; null for any other
// implementation or when it was built without them.
DirectSessionStatsPtr session_stats_of(DirectPipeline& pipeline);

// Builds without playing. GStreamer must be initialised. A failed build releases what it was
// given: the audio and control channels stop and the video queue closes.
std::expected<DirectPipelineOwner, std::string>
create_direct_pipeline(DirectPipelineInputs inputs,
                       const DirectPipelineHost& host = default_pipeline_host());

}  // namespace velmora::direct_stream
