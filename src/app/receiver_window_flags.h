// Process-wide flags of the receiver window, shared by the shell, the application commands and
// both receivers. Lock-free; `cast_close_signalled` is taken with an exchange.
#pragma once

#include <atomic>

namespace velmora::app {

inline std::atomic<bool> receiver_vertical_fullscreen{false};
// The user closed the receiver window: automatic openings are skipped until a clearer runs.
inline std::atomic<bool> receiver_hidden_by_user{false};
inline std::atomic<bool> receiver_always_on_top{false};
// The cast receiver's close notification ran for the last close.
inline std::atomic<bool> cast_close_signalled{false};

}  // namespace velmora::app
