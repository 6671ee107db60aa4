// Handing freed memory back to the system after a media session.
#pragma once

#include <malloc.h>

namespace velmora::base {

// GStreamer's streaming threads spread a session's buffers over glibc's per-thread arenas, which
// keep what is freed: called once a session's pipeline is released, so sessions do not leave the
// process larger.
inline void hand_back_freed_memory() {
  malloc_trim(0);
}

}  // namespace velmora::base
