// The present tick: hands decoded frames to the presenter when their time on the pipeline clock
// comes (up to 6 ms early), presents only the newest of several due frames, and repaints the
// last frame when the target changed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/thread_group.h"
#include "receiver/gstreamer_pipeline/cells.h"
#include "receiver/gstreamer_pipeline/pacing.h"
#include "receiver/gstreamer_pipeline/present_gdi.h"

namespace velmora::receiver {

// present_frame_gdi with fast scaling not allowed; true when the picture reached the window.
using FramePresenter = std::function<bool(PresentWindow window,
                                          std::int32_t target_width,
                                          std::int32_t target_height,
                                          std::int32_t frame_width,
                                          std::int32_t frame_height,
                                          CropRect crop,
                                          const std::uint8_t* pixels,
                                          std::size_t length)>;

struct PresentTickCells {
  std::shared_ptr<PresentQueueCell> present_queue;
  std::shared_ptr<PresentTargetCell> present_target;
  std::shared_ptr<LastFrameCell> last_frame;
  SharedFlag present_pending;
};

// One tick's state: its two counters and how it presents.
class PresentTick {
public:
  PresentTick(FramePresenter present, SharedCounter skipped_total, SharedCounter rendered_count);

  // The sleep before the next look at the queue.
  std::uint64_t next_sleep_us(PresentQueueCell& queue, std::uint64_t now_us) const;

  // The look after the sleep: presents the newest due frame, or repaints the last one when the
  // target changed. Lock order: target, queue, (the presenter's surface), last frame.
  void present_due(const PipelineClock& clock, const PresentTickCells& cells);

private:
  FramePresenter present_;
  SharedCounter skipped_total_;
  SharedCounter rendered_count_;
};

// Body of "pontiro-present-tick": holds the cells weakly and ends once they are released or
// the group stops.
void pace_present_tick(base::ThreadGroup& group,
                       std::shared_ptr<const PipelineClock> clock,
                       PresentTick tick,
                       std::weak_ptr<PresentQueueCell> present_queue,
                       std::weak_ptr<PresentTargetCell> present_target,
                       std::weak_ptr<LastFrameCell> last_frame,
                       std::weak_ptr<std::atomic<bool>> present_pending);

}  // namespace velmora::receiver
