// The timing rules of the receiver's A/V sync on the pipeline clock: the anchor that maps sender
// time stamps to the clock, the bounded audio input queue, the release log, the present tick's
// sleeps and catch-up, and the stall rule. Pure, so tests drive them with a fake clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::receiver {

inline constexpr std::uint64_t kVideoPresentationDelayUs = 350'000;
inline constexpr std::uint64_t kAudioReleaseDelayUs = 290'000;
inline constexpr std::uint64_t kCatchUpLimitUs = 550'000;
inline constexpr std::uint64_t kKeyframeRequestSpacingUs = 5'000'000;
inline constexpr std::size_t kAudioQueueFrameLimit = 256;
inline constexpr std::uint64_t kAudioQueueSpanLimitUs = 850'000;
inline constexpr std::size_t kAudioReleaseLogLimit = 128;
// Video frames are presented up to this long before they are due.
inline constexpr std::uint64_t kPresentEarlyUs = 6'000;

// The pipeline clock (the system clock the video pipeline runs on with base time 0). Any thread.
class PipelineClock {
public:
  virtual ~PipelineClock() = default;
  virtual std::uint64_t now_ns() const = 0;

  std::uint64_t now_us() const { return now_ns() / 1000; }
};

// Ties the sender time of the frame that took it to the clock time it was taken at.
struct AvAnchor {
  std::uint64_t local_us = 0;
  std::uint64_t sender_pts_us = 0;
};

// local_us + max(0, pts_us - sender_pts_us), saturating at the top.
std::uint64_t anchored_time_us(const AvAnchor& anchor, std::uint64_t pts_us);

// How far a video frame's presentation time lies ahead of now; 0 when it is late.
std::uint64_t video_lead_us(const AvAnchor& anchor, std::uint64_t pts_us, std::uint64_t now_us);

struct AvAnchorCell {
  std::mutex mutex;
  std::optional<AvAnchor> anchor;
};

struct QueuedAudioFrame {
  std::vector<std::uint8_t> payload;
  std::uint64_t pts_us = 0;
};

// Received audio frames waiting for their release, bounded by count and by time span.
struct AudioInputQueue {
  std::deque<QueuedAudioFrame> frames;
  std::optional<std::chrono::steady_clock::time_point> last_arrival;
  std::uint64_t frames_received = 0;
  std::uint64_t frames_dropped = 0;
  std::uint64_t max_arrival_gap_us = 0;

  // Notes the arrival, appends, then trims from the oldest end.
  void append(QueuedAudioFrame frame, std::chrono::steady_clock::time_point now);

  // Newest minus oldest time stamp; 0 when empty or out of order.
  std::uint64_t span_us() const;

  // Takes every front frame due at now_us (anchored time + the release delay), oldest first;
  // nothing without an anchor.
  std::vector<QueuedAudioFrame> take_due(const std::optional<AvAnchor>& anchor,
                                         std::uint64_t now_us);

  // Back to the state of a fresh start: frames, last arrival and counters cleared.
  void reset();
};

struct AudioInputCell {
  std::mutex mutex;
  AudioInputQueue queue;
};

// Released audio frames waiting to be seen at the audio sink, oldest first, at most 128.
class AudioReleaseLog {
public:
  struct Release {
    std::uint64_t pts_us = 0;
    std::uint64_t released_us = 0;
  };

  void record(std::uint64_t pts_us, std::uint64_t released_us);

  // Removes the oldest release of exactly pts_us and answers now - its release time (0 when
  // negative); nothing when none matches. Trims to the limit either way.
  std::optional<std::uint64_t> match(std::uint64_t pts_us, std::uint64_t now_us);

  std::size_t size() const { return releases_.size(); }

private:
  void trim();

  std::deque<Release> releases_;
};

struct AudioReleaseLogCell {
  std::mutex mutex;
  AudioReleaseLog log;
};

// Running average of the release-to-sink delay, reported every 50 matches.
struct AudioDelayStats {
  std::uint64_t sum_us = 0;
  std::uint64_t count = 0;

  // The average in whole ms when this sample made 50; the sums then start again.
  std::optional<std::uint64_t> add(std::uint64_t delay_us);
};

struct AudioDelayStatsCell {
  std::mutex mutex;
  AudioDelayStats stats;
};

// The audio feed's wake gaps and its report every 5 s.
class AudioFeedReporter {
public:
  explicit AudioFeedReporter(std::uint64_t start_us);

  // At each wake: raises the cycle's largest gap since the previous wake.
  void note_wake(std::uint64_t now_us);

  // After each cycle: once 5 s have run, the report line when frames arrived since the last
  // report; the arrival and tick gaps start again either way. Caller holds the queue's lock.
  std::optional<std::string> report_if_due(std::uint64_t now_us, AudioInputQueue& queue);

private:
  std::uint64_t previous_wake_us_;
  std::uint64_t report_started_us_;
  std::uint64_t max_tick_gap_us_ = 0;
  std::uint64_t reported_received_ = 0;
};

// How long the present tick sleeps before its next look: 5 ms with nothing queued, else until
// 6 ms before the front frame is due, kept within 1 to 5 ms.
std::uint64_t present_tick_sleep_us(std::optional<std::uint64_t> front_pts_ns,
                                    std::uint64_t now_us);

template <class Frame>
struct DueFrames {
  std::optional<Frame> newest;
  std::uint64_t skipped = 0;  // popped and released unpresented
};

// Pops every front frame due by now + 6 ms and keeps only the newest of them.
template <class Frame>
DueFrames<Frame> pop_due_frames(std::deque<Frame>& queue, std::uint64_t now_ns) {
  DueFrames<Frame> due;
  const std::uint64_t limit_ns = now_ns + kPresentEarlyUs * 1000;
  while (!queue.empty() && queue.front().pts_ns <= limit_ns) {
    if (due.newest) {
      ++due.skipped;
    }
    due.newest.emplace(std::move(queue.front()));
    queue.pop_front();
  }
  return due;
}

// The audio pipeline swallowed what it was fed: 30 or more pushed, fewer than 3 at the sink.
bool audio_pipeline_stalled(std::uint64_t pushed, std::uint64_t reached);

}  // namespace velmora::receiver
