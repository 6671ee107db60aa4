// The GStreamer clock of a receiver pipeline seen as the pacing's clock.
#pragma once

#include <memory>

#include "receiver/gstreamer_pipeline/pacing.h"

typedef struct _GstClock GstClock;  // NOLINT(readability-identifier-naming): GStreamer's

namespace velmora::receiver {

// Reads a clock that the caller keeps alive. Any thread.
class GstClockView final : public PipelineClock {
public:
  explicit GstClockView(GstClock* clock) : clock_(clock) {}

  std::uint64_t now_ns() const override;

private:
  GstClock* clock_;
};

// Takes its own reference to `clock`, for a thread or probe that outlives the caller.
std::shared_ptr<const PipelineClock> wrap_gst_clock(GstClock* clock);

}  // namespace velmora::receiver
