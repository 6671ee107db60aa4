// The two process-wide flags that belong with the receiver's record: single bytes read and
// written without a lock.
#pragma once

#include <atomic>

namespace velmora::receiver {

// stop_receiver sets it; a successful start and each accepted negotiation clear it. While set,
// the video and audio listeners refuse connections.
inline std::atomic<bool> session_closed_by_pc{false};
// The saved mute flag, applied to every new pipeline and at each pipeline start.
inline std::atomic<bool> receiver_muted{false};

}  // namespace velmora::receiver
