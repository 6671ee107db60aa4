#include "receiver/gstreamer_pipeline/audio_feed.h"

#include <chrono>
#include <optional>
#include <vector>

#include "receiver/gstreamer_pipeline/log.h"

namespace velmora::receiver {

namespace {

constexpr std::chrono::milliseconds kFeedWake{5};

}  // namespace

void AudioFeedCycle::run(std::uint64_t now_us,
                         AvAnchorCell& anchor,
                         AudioInputCell& input,
                         AudioReleaseLogCell& release_log,
                         const AudioFramePush& push) {
  reporter_.note_wake(now_us);
  std::optional<AvAnchor> current;
  {
    std::lock_guard lock(anchor.mutex);
    current = anchor.anchor;
  }
  std::vector<QueuedAudioFrame> due;
  {
    std::lock_guard lock(input.mutex);
    due = input.queue.take_due(current, now_us);
  }
  for (const QueuedAudioFrame& frame : due) {
    {
      std::lock_guard lock(release_log.mutex);
      release_log.log.record(frame.pts_us, now_us);
    }
    push(frame);
  }
  std::optional<std::string> report;
  {
    std::lock_guard lock(input.mutex);
    report = reporter_.report_if_due(now_us, input.queue);
  }
  if (report) {
    pipeline_log()->info("{}", *report);
  }
}

void pace_audio_feed(base::ThreadGroup& group,
                     std::shared_ptr<const PipelineClock> clock,
                     AudioFeedCells cells,
                     AudioFramePush push) {
  // The 1 ms timer resolution the feed asks Windows for is Linux's own.
  AudioFeedCycle cycle(clock->now_us());
  while (group.wait_for(kFeedWake)) {
    const auto anchor = cells.anchor.lock();
    const auto input = cells.input.lock();
    const auto release_log = cells.release_log.lock();
    if (!anchor || !input || !release_log) {
      return;
    }
    cycle.run(clock->now_us(), *anchor, *input, *release_log, push);
  }
}

}  // namespace velmora::receiver
