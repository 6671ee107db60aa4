// The verbose flow heartbeat; it reads the counters one by one without a lock, so the values
// of one line need not agree with each other.
#include "native_webrtc/flow_log.h"

#include <fmt/format.h>

#include "base/gobject_ptr.h"
#include "native_webrtc/log.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

// The growth since the last cycle, 0 when the counter went down; the memory moves on.
std::uint64_t advance(std::uint64_t& previous, std::uint64_t current) {
  const std::uint64_t growth = current > previous ? current - previous : 0;
  previous = current;
  return growth;
}

std::uint64_t age_ms(std::uint64_t now_unix_ms, std::uint64_t last_at_ms) {
  return last_at_ms != 0 && last_at_ms <= now_unix_ms ? now_unix_ms - last_at_ms : 0;
}

}  // namespace

std::string format_megabytes(std::uint64_t bytes) {
  return fmt::format("{:.2f}", static_cast<double>(bytes) / 1048576.0);
}

std::string next_sender_flow_line(SenderFlowLogMemory& memory,
                                  const SenderFlowCounters& counters,
                                  std::uint64_t now_unix_ms) {
  const std::uint64_t preenc_frames = counters.preenc_frames.load();
  const std::uint64_t preenc_bytes = counters.preenc_bytes.load();
  const std::uint64_t rtp_buffers = counters.rtp_buffers.load();
  const std::uint64_t rtp_bytes = counters.rtp_bytes.load();
  const std::uint64_t preenc_frames_growth = advance(memory.preenc_frames, preenc_frames);
  const std::uint64_t preenc_bytes_growth = advance(memory.preenc_bytes, preenc_bytes);
  const std::uint64_t rtp_buffers_growth = advance(memory.rtp_buffers, rtp_buffers);
  const std::uint64_t rtp_bytes_growth = advance(memory.rtp_bytes, rtp_bytes);
  return fmt::format(
      "[Native WebRTC][SenderFlow] preenc_frames={} (+{}) preenc_bytes={}MB (+{}MB) "
      "rtp_buffers={} (+{}) rtp_bytes={}MB (+{}MB) last_preenc_ms_ago={} last_rtp_ms_ago={}",
      preenc_frames, preenc_frames_growth, format_megabytes(preenc_bytes),
      format_megabytes(preenc_bytes_growth), rtp_buffers, rtp_buffers_growth,
      format_megabytes(rtp_bytes), format_megabytes(rtp_bytes_growth),
      age_ms(now_unix_ms, counters.last_preenc_at_ms.load()),
      age_ms(now_unix_ms, counters.last_rtp_at_ms.load()));
}

bool run_sender_flow_log_cycle(NativeWebRTCState& state,
                               const std::string& pipeline_name,
                               const SenderFlowCounters& counters,
                               SenderFlowLogMemory& memory) {
  {
    auto running = state.running.lock();
    if (!running || !**running) {
      return false;
    }
  }
  {
    auto held = state.pipeline.lock();
    if (!held || !**held) {
      return false;
    }
    base::GCharPtr name(gst_element_get_name((*held)->get()));
    if (!name || pipeline_name != name.get()) {
      return false;
    }
  }
  const std::string line = next_sender_flow_line(memory, counters, state.clock.unix_ms());
  native_log()->info("{}", line);
  return true;
}

boost::asio::awaitable<void> run_sender_flow_log(NativeWebRTCState& state,
                                                 std::string pipeline_name,
                                                 std::shared_ptr<SenderFlowCounters> counters) {
  SenderFlowLogMemory memory;
  for (;;) {
    // A fresh wait after every cycle, as a heartbeat needs no catching up.
    co_await wait_on_state_clock(state, state.clock.monotonic_now() + kSenderFlowLogInterval);
    if (!run_sender_flow_log_cycle(state, pipeline_name, *counters, memory)) {
      co_return;
    }
  }
}

}  // namespace velmora::native_webrtc
