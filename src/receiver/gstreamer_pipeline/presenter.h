// The frame presenter's side of a pipeline: the video appsink's sample handler (frame size,
// content bounds, the effective crop, the present queue) and binding a pipeline to its window.
// The drawing itself is present_gdi.h, the geometry present_geometry.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/gst_ptr.h"
#include "receiver/gstreamer_pipeline/cells.h"
#include "receiver/gstreamer_pipeline/present_content.h"
#include "receiver/gstreamer_pipeline/present_gdi.h"
#include "receiver/gstreamer_pipeline/present_geometry.h"
#include "receiver/media_sink.h"

namespace velmora::receiver {

class ReceiverPipeline;

// A decoded frame waiting for the present tick; the buffer shares the decoder's memory.
struct PendingVideoFrame {
  base::GstBufferPtr buffer;
  std::uint64_t pts_ns = 0;  // on the pipeline clock
  CropRect crop;
  std::int32_t frame_width = 0;
  std::int32_t frame_height = 0;
};

// The last frame presented, kept to redraw after a size change.
struct LastPresentedFrame {
  std::vector<std::uint8_t> pixels;
  CropRect crop;
  std::int32_t frame_width = 0;
  std::int32_t frame_height = 0;
};

// Everything the sample handler shares with the pipeline; `sample_counter` is its own.
struct VideoSampleCells {
  std::shared_ptr<DecodedVideoSizeCell> decoded_video_size;
  SharedCounter decoded_video_count;
  std::shared_ptr<ContentDetectionCell> content_detection;
  std::shared_ptr<PresentTargetCell> present_target;
  std::shared_ptr<VideoSizeCell> display_info;
  std::shared_ptr<VideoSizeCell> effective_crop;
  base::GstPtr<GstClock> clock;
  std::shared_ptr<PresentQueueCell> present_queue;
  SharedCounter sample_counter;
};

// Fails with "invalid Pontiro video surface" for a null window or a size below 1.
std::expected<void, std::string> bind_present_target(ReceiverPipeline& pipeline,
                                                     PresentWindow window,
                                                     std::int32_t width,
                                                     std::int32_t height);

void clear_present_target(ReceiverPipeline& pipeline);

// One decoded frame from `appsink` (borrowed): records its size, measures content bounds, picks
// the effective crop and queues it. Always GST_FLOW_OK. The appsink's streaming thread.
GstFlowReturn handle_video_sample(GstElement* appsink, VideoSampleCells& cells);

// Installs the new-sample callback on the video appsink (borrowed); the callback keeps `cells`
// until the appsink goes.
void install_video_sample_handler(GstElement* appsink, VideoSampleCells cells);

}  // namespace velmora::receiver
