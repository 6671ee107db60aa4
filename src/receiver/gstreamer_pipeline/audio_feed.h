// The audio feed: releases queued audio frames into the audio pipeline once their anchored time
// plus the release delay comes, notes each release for the sink probe, and reports every 5 s.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/thread_group.h"
#include "receiver/gstreamer_pipeline/pacing.h"

namespace velmora::receiver {

// Pushes one released frame into the audio source; no lock is held while it runs.
using AudioFramePush = std::function<void(const QueuedAudioFrame&)>;

// The feed holds its pipeline's cells weakly and ends once they are gone.
struct AudioFeedCells {
  std::weak_ptr<AvAnchorCell> anchor;
  std::weak_ptr<AudioInputCell> input;
  std::weak_ptr<AudioReleaseLogCell> release_log;
};

// One feed's wake: each due frame is recorded in the release log, then pushed, oldest first;
// then the report when 5 s have run. One lock at a time.
class AudioFeedCycle {
public:
  explicit AudioFeedCycle(std::uint64_t start_us) : reporter_(start_us) {}

  void run(std::uint64_t now_us,
           AvAnchorCell& anchor,
           AudioInputCell& input,
           AudioReleaseLogCell& release_log,
           const AudioFramePush& push);

private:
  AudioFeedReporter reporter_;
};

// Body of "pontiro-audio-feed": wakes every 5 ms until the cells are released or the group
// stops.
void pace_audio_feed(base::ThreadGroup& group,
                     std::shared_ptr<const PipelineClock> clock,
                     AudioFeedCells cells,
                     AudioFramePush push);

}  // namespace velmora::receiver
