// The frame presenter (bodies to come).
#include "receiver/gstreamer_pipeline/presenter.h"

#include "receiver/gstreamer_pipeline/pipeline.h"

namespace velmora::receiver {

std::expected<void, std::string>
bind_present_target(ReceiverPipeline&, PresentWindow, std::int32_t, std::int32_t) {
  return {};
}

void clear_present_target(ReceiverPipeline&) {
}

GstFlowReturn handle_video_sample(GstElement*, VideoSampleCells&) {
  return GST_FLOW_OK;
}

void install_video_sample_handler(GstElement*, VideoSampleCells) {
}

}  // namespace velmora::receiver
