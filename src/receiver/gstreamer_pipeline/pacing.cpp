#include "receiver/gstreamer_pipeline/pacing.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace velmora::receiver {

namespace {

constexpr std::uint64_t kReportIntervalUs = 5'000'000;
constexpr std::uint64_t kDelayReportEvery = 50;
constexpr std::uint64_t kIdleTickSleepUs = 5'000;
constexpr std::uint64_t kShortestTickSleepUs = 1'000;
constexpr std::uint64_t kStallPushedAtLeast = 30;
constexpr std::uint64_t kStallReachedBelow = 3;

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

std::uint64_t anchored_time_us(const AvAnchor& anchor, std::uint64_t pts_us) {
  return saturating_add(anchor.local_us, saturating_sub(pts_us, anchor.sender_pts_us));
}

std::uint64_t video_lead_us(const AvAnchor& anchor, std::uint64_t pts_us, std::uint64_t now_us) {
  return saturating_sub(saturating_add(anchored_time_us(anchor, pts_us), kVideoPresentationDelayUs),
                        now_us);
}

void AudioInputQueue::append(QueuedAudioFrame frame, std::chrono::steady_clock::time_point now) {
  if (last_arrival) {
    const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(now - *last_arrival);
    const auto gap_us = static_cast<std::uint64_t>(std::max<std::int64_t>(gap.count(), 0));
    max_arrival_gap_us = std::max(max_arrival_gap_us, gap_us);
  }
  last_arrival = now;
  ++frames_received;
  frames.push_back(std::move(frame));
  while (frames.size() > kAudioQueueFrameLimit ||
         (!frames.empty() && span_us() > kAudioQueueSpanLimitUs)) {
    frames.pop_front();
    ++frames_dropped;
  }
}

std::uint64_t AudioInputQueue::span_us() const {
  if (frames.empty()) {
    return 0;
  }
  return saturating_sub(frames.back().pts_us, frames.front().pts_us);
}

std::vector<QueuedAudioFrame> AudioInputQueue::take_due(const std::optional<AvAnchor>& anchor,
                                                        std::uint64_t now_us) {
  std::vector<QueuedAudioFrame> due;
  if (!anchor) {
    return due;
  }
  while (!frames.empty() &&
         now_us >= saturating_add(anchored_time_us(*anchor, frames.front().pts_us),
                                  kAudioReleaseDelayUs)) {
    due.push_back(std::move(frames.front()));
    frames.pop_front();
  }
  return due;
}

void AudioInputQueue::reset() {
  frames.clear();
  last_arrival.reset();
  frames_received = 0;
  frames_dropped = 0;
  max_arrival_gap_us = 0;
}

void AudioReleaseLog::record(std::uint64_t pts_us, std::uint64_t released_us) {
  releases_.push_back({pts_us, released_us});
  trim();
}

std::optional<std::uint64_t> AudioReleaseLog::match(std::uint64_t pts_us, std::uint64_t now_us) {
  std::optional<std::uint64_t> delay;
  const auto found = std::ranges::find(releases_, pts_us, &Release::pts_us);
  if (found != releases_.end()) {
    delay = saturating_sub(now_us, found->released_us);
    releases_.erase(found);
  }
  trim();
  return delay;
}

void AudioReleaseLog::trim() {
  while (releases_.size() > kAudioReleaseLogLimit) {
    releases_.pop_front();
  }
}

std::optional<std::uint64_t> AudioDelayStats::add(std::uint64_t delay_us) {
  sum_us += delay_us;
  ++count;
  if (count < kDelayReportEvery) {
    return std::nullopt;
  }
  const std::uint64_t average_ms = sum_us / count / 1000;
  sum_us = 0;
  count = 0;
  return average_ms;
}

AudioFeedReporter::AudioFeedReporter(std::uint64_t start_us)
    : previous_wake_us_(start_us), report_started_us_(start_us) {
}

void AudioFeedReporter::note_wake(std::uint64_t now_us) {
  max_tick_gap_us_ = std::max(max_tick_gap_us_, saturating_sub(now_us, previous_wake_us_));
  previous_wake_us_ = now_us;
}

std::optional<std::string> AudioFeedReporter::report_if_due(std::uint64_t now_us,
                                                            AudioInputQueue& queue) {
  if (saturating_sub(now_us, report_started_us_) < kReportIntervalUs) {
    return std::nullopt;
  }
  std::optional<std::string> line;
  if (queue.frames_received != reported_received_) {
    reported_received_ = queue.frames_received;
    line = fmt::format("[Pontiro Receiver] audio feed: received={} dropped={} pending={} "
                       "span={}ms max_arrival_gap={}ms max_tick_gap={}ms",
                       queue.frames_received, queue.frames_dropped, queue.frames.size(),
                       queue.span_us() / 1000, queue.max_arrival_gap_us / 1000,
                       max_tick_gap_us_ / 1000);
  }
  queue.max_arrival_gap_us = 0;
  report_started_us_ = now_us;
  max_tick_gap_us_ = 0;
  return line;
}

std::uint64_t present_tick_sleep_us(std::optional<std::uint64_t> front_pts_ns,
                                    std::uint64_t now_us) {
  if (!front_pts_ns) {
    return kIdleTickSleepUs;
  }
  const std::uint64_t wake_us = saturating_sub(*front_pts_ns / 1000, kPresentEarlyUs);
  return std::clamp(saturating_sub(wake_us, now_us), kShortestTickSleepUs, kIdleTickSleepUs);
}

bool audio_pipeline_stalled(std::uint64_t pushed, std::uint64_t reached) {
  return pushed >= kStallPushedAtLeast && reached < kStallReachedBelow;
}

}  // namespace velmora::receiver
