#include "receiver/gstreamer_pipeline/pipeline_clock.h"

#include <cstdlib>

#include <gst/gst.h>

#include "base/gst_ptr.h"

namespace velmora::receiver {

namespace {

class GstPipelineClock final : public PipelineClock {
public:
  explicit GstPipelineClock(GstClock* clock) : clock_(GST_CLOCK(gst_object_ref(clock))) {}

  std::uint64_t now_ns() const override {
    const GstClockTime now = gst_clock_get_time(clock_.get());
    // The system clock always has a time; without one nothing here can be paced.
    if (!GST_CLOCK_TIME_IS_VALID(now)) {
      std::abort();
    }
    return now;
  }

private:
  base::GstPtr<GstClock> clock_;
};

}  // namespace

std::shared_ptr<const PipelineClock> wrap_gst_clock(GstClock* clock) {
  return std::make_shared<GstPipelineClock>(clock);
}

}  // namespace velmora::receiver
