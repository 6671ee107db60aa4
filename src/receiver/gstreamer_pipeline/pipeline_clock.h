// The GStreamer clock of a receiver pipeline seen as the pacing's clock.
#pragma once

#include <memory>

#include "receiver/gstreamer_pipeline/pacing.h"

typedef struct _GstClock GstClock;  // NOLINT(readability-identifier-naming): GStreamer's

namespace velmora::receiver {

// Takes its own reference to `clock`. Any thread.
std::shared_ptr<const PipelineClock> wrap_gst_clock(GstClock* clock);

}  // namespace velmora::receiver
