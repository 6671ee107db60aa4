#include "receiver/gstreamer_pipeline/present_tick.h"

#include <chrono>
#include <optional>
#include <utility>

#include <gst/gst.h>

#include "receiver/gstreamer_pipeline/log.h"
#include "receiver/gstreamer_pipeline/pipeline.h"

namespace velmora::receiver {

namespace {

// A buffer mapped for reading while it lives.
class MappedBuffer {
public:
  explicit MappedBuffer(GstBuffer* buffer) : buffer_(buffer) {
    mapped_ = buffer_ != nullptr && gst_buffer_map(buffer_, &info_, GST_MAP_READ);
  }

  ~MappedBuffer() {
    if (mapped_) {
      gst_buffer_unmap(buffer_, &info_);
    }
  }

  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;

  bool is_mapped() const { return mapped_; }

  const std::uint8_t* data() const { return info_.data; }

  std::size_t size() const { return info_.size; }

private:
  GstBuffer* buffer_;
  GstMapInfo info_ = GST_MAP_INFO_INIT;
  bool mapped_ = false;
};

}  // namespace

PresentTick::PresentTick(FramePresenter present,
                         SharedCounter skipped_total,
                         SharedCounter rendered_count)
    : present_(std::move(present)), skipped_total_(std::move(skipped_total)),
      rendered_count_(std::move(rendered_count)) {
}

std::uint64_t PresentTick::next_sleep_us(PresentQueueCell& queue, std::uint64_t now_us) const {
  std::optional<std::uint64_t> front_ns;
  {
    std::lock_guard lock(queue.mutex);
    if (!queue.frames.empty()) {
      front_ns = queue.frames.front().pts_ns;
    }
  }
  return present_tick_sleep_us(front_ns, now_us);
}

void PresentTick::present_due(const PipelineClock& clock, const PresentTickCells& cells) {
  std::lock_guard target_lock(cells.present_target->mutex);
  const PresentTargetCell& target = *cells.present_target;
  if (!target.window || target.width < 1 || target.height < 1) {
    return;
  }
  DueFrames<PendingVideoFrame> due;
  {
    std::lock_guard lock(cells.present_queue->mutex);
    due = pop_due_frames(cells.present_queue->frames, clock.now_ns());
  }
  if (due.skipped > 0) {
    const std::uint64_t total = skipped_total_->fetch_add(due.skipped) + due.skipped;
    pipeline_log()->info(
        "[Pontiro Receiver] frames compressed (skipped on catch-up): +{} (total {})", due.skipped,
        total);
  }
  if (due.newest) {
    const PendingVideoFrame& frame = *due.newest;
    const MappedBuffer mapped(frame.buffer.get());
    if (!mapped.is_mapped()) {
      return;
    }
    if (!present_(*target.window, target.width, target.height, frame.frame_width,
                  frame.frame_height, frame.crop, mapped.data(), mapped.size())) {
      return;
    }
    {
      std::lock_guard lock(cells.last_frame->mutex);
      // Copied into the previous copy's storage: a new one would be 8 MB a frame at 1080p.
      std::optional<LastPresentedFrame>& last = cells.last_frame->frame;
      if (!last) {
        last.emplace();
      }
      last->pixels.assign(mapped.data(), mapped.data() + mapped.size());
      last->crop = frame.crop;
      last->frame_width = frame.frame_width;
      last->frame_height = frame.frame_height;
    }
    cells.present_pending->store(false);
    const std::uint64_t n = rendered_count_->fetch_add(1) + 1;
    if (n == 1 || n % 30 == 0) {
      pipeline_log()->info("[Pontiro Receiver] video frames rendered to embedded window: {}", n);
    }
    return;
  }
  if (!cells.present_pending->exchange(false)) {
    return;
  }
  // A copy, so the presenter's surface lock is never taken inside the last frame's.
  std::optional<LastPresentedFrame> last;
  {
    std::lock_guard lock(cells.last_frame->mutex);
    last = cells.last_frame->frame;
  }
  if (last) {
    present_(*target.window, target.width, target.height, last->frame_width, last->frame_height,
             last->crop, last->pixels.data(), last->pixels.size());
  }
}

void pace_present_tick(base::ThreadGroup& group,
                       std::shared_ptr<const PipelineClock> clock,
                       PresentTick tick,
                       std::weak_ptr<PresentQueueCell> present_queue,
                       std::weak_ptr<PresentTargetCell> present_target,
                       std::weak_ptr<LastFrameCell> last_frame,
                       std::weak_ptr<std::atomic<bool>> present_pending) {
  // The 1 ms timer resolution the tick asks Windows for is Linux's own.
  while (true) {
    std::uint64_t sleep_us = 0;
    if (const auto queue = present_queue.lock()) {
      sleep_us = tick.next_sleep_us(*queue, clock->now_us());
    } else {
      return;
    }
    if (!group.wait_for(std::chrono::microseconds(sleep_us))) {
      return;
    }
    PresentTickCells cells{present_queue.lock(), present_target.lock(), last_frame.lock(),
                           present_pending.lock()};
    if (!cells.present_queue || !cells.present_target || !cells.last_frame ||
        !cells.present_pending) {
      return;
    }
    tick.present_due(*clock, cells);
  }
}

}  // namespace velmora::receiver
