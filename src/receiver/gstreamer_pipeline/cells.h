// Names of the small cells a ReceiverPipeline shares with its threads, probes and callbacks;
// the presenter's are defined in pipeline.h, the timing ones in pacing.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace velmora::receiver {

// One word: an atomic, no mutex.
using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

struct PresentTargetCell;
struct VideoSizeCell;
struct ContentDetectionCell;
struct PresentQueueCell;
struct DecodedVideoSizeCell;
struct LastFrameCell;

}  // namespace velmora::receiver
