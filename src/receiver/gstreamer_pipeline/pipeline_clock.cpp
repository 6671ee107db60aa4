#include "receiver/gstreamer_pipeline/pipeline_clock.h"

#include <cstdlib>

#include <gst/gst.h>

#include "base/gst_ptr.h"

namespace velmora::receiver {

namespace {

class OwnedGstClock final : public PipelineClock {
public:
  explicit OwnedGstClock(GstClock* clock)
      : clock_(GST_CLOCK(gst_object_ref(clock))), view_(clock_.get()) {}

  std::uint64_t now_ns() const override { return view_.now_ns(); }

private:
  base::GstPtr<GstClock> clock_;
  GstClockView view_;
};

}  // namespace

std::uint64_t GstClockView::now_ns() const {
  const GstClockTime now = gst_clock_get_time(clock_);
  // The system clock always has a time; without one nothing here can be paced.
  if (!GST_CLOCK_TIME_IS_VALID(now)) {
    std::abort();
  }
  return now;
}

std::shared_ptr<const PipelineClock> wrap_gst_clock(GstClock* clock) {
  return std::make_shared<OwnedGstClock>(clock);
}

}  // namespace velmora::receiver
