// The verbose heartbeat of the sender path: every 2 s on the state's clock one log line with
// the flow totals, their growth and the ages of the last buffers. Records no event and
// changes no state.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "native_webrtc/sender_flow.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

inline constexpr std::chrono::milliseconds kSenderFlowLogInterval{2000};

// The totals of the last cycle, all 0 at the start.
struct SenderFlowLogMemory {
  std::uint64_t preenc_frames = 0;
  std::uint64_t preenc_bytes = 0;
  std::uint64_t rtp_buffers = 0;
  std::uint64_t rtp_bytes = 0;
};

// Bytes as MB with two decimals: 13107200 gives "12.50".
std::string format_megabytes(std::uint64_t bytes);

// Advances `memory` to the counters (whatever the log level) and answers the line, ages taken
// at `now_unix_ms`.
std::string next_sender_flow_line(SenderFlowLogMemory& memory,
                                  const SenderFlowCounters& counters,
                                  std::uint64_t now_unix_ms);

// One cycle after its wait: false once the session is not running or its pipeline is no
// longer `pipeline_name`.
bool run_sender_flow_log_cycle(NativeWebRTCState& state,
                               const std::string& pipeline_name,
                               const SenderFlowCounters& counters,
                               SenderFlowLogMemory& memory);

boost::asio::awaitable<void> run_sender_flow_log(NativeWebRTCState& state,
                                                 std::string pipeline_name,
                                                 std::shared_ptr<SenderFlowCounters> counters);

}  // namespace velmora::native_webrtc
