// What the sender's three probe points count (one shared block of atomics, no lock) and the
// plain copy of it that a probe tick keeps.
#pragma once

#include <atomic>
#include <cstdint>

#include "records/json/record.h"

namespace velmora::native_webrtc {

// Shared between the state and every probe callback; read field by field without a lock.
struct SenderFlowCounters {
  std::atomic<std::uint64_t> preenc_frames{0};
  std::atomic<std::uint64_t> preenc_bytes{0};
  std::atomic<std::uint64_t> encoded_frames{0};
  std::atomic<std::uint64_t> encoded_bytes{0};
  std::atomic<std::uint64_t> rtp_buffers{0};
  std::atomic<std::uint64_t> rtp_bytes{0};
  std::atomic<std::uint64_t> last_preenc_at_ms{0};
  std::atomic<std::uint64_t> last_encoded_at_ms{0};
  std::atomic<std::uint64_t> last_rtp_at_ms{0};
};

struct SenderFlowSnapshot {
  std::uint64_t preenc_frames = 0;
  std::uint64_t preenc_bytes = 0;
  std::uint64_t encoded_frames = 0;
  std::uint64_t encoded_bytes = 0;
  std::uint64_t rtp_buffers = 0;
  std::uint64_t rtp_bytes = 0;
  std::uint64_t last_preenc_at_ms = 0;
  std::uint64_t last_encoded_at_ms = 0;
  std::uint64_t last_rtp_at_ms = 0;
  // Unix milliseconds when the copy was taken; 0 before 1970.
  std::uint64_t captured_at_ms = 0;
};

}  // namespace velmora::native_webrtc

VELMORA_JSON_RECORD(velmora::native_webrtc::SenderFlowSnapshot,
                    field("preenc_frames", &R::preenc_frames),
                    field("preenc_bytes", &R::preenc_bytes),
                    field("encoded_frames", &R::encoded_frames),
                    field("encoded_bytes", &R::encoded_bytes),
                    field("rtp_buffers", &R::rtp_buffers),
                    field("rtp_bytes", &R::rtp_bytes),
                    field("last_preenc_at_ms", &R::last_preenc_at_ms),
                    field("last_encoded_at_ms", &R::last_encoded_at_ms),
                    field("last_rtp_at_ms", &R::last_rtp_at_ms),
                    field("captured_at_ms", &R::captured_at_ms));
