// The video loop never reads from its socket. Whatever it drops (stale, oversized, broken
// off), it waits for the next key frame afterwards so the television resumes cleanly.
#include "direct_stream/video_channel.h"

#include <cmath>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "direct_stream/abr_controller.h"
#include "direct_stream/channel_events.h"
#include "direct_stream/detail/channel_socket.h"
#include "direct_stream/log.h"

namespace velmora::direct_stream {

namespace asio = boost::asio;
using asio::ip::tcp;
using std::chrono::steady_clock;

namespace {

constexpr auto kFrameWait = std::chrono::milliseconds(50);
constexpr std::int64_t kStaleMs = 800;
constexpr std::int64_t kHealthyMs = 50;
constexpr auto kSpinAtMost = std::chrono::milliseconds(15);
constexpr auto kSleepShort = std::chrono::milliseconds(10);

class SocketWire final : public VideoWire {
public:
  explicit SocketWire(tcp::socket& socket) : socket_(socket) {}

  asio::awaitable<bool> write(std::span<const std::uint8_t> bytes,
                              std::chrono::milliseconds limit) override {
    co_return co_await detail::write_all(socket_, bytes, limit);
  }

private:
  tcp::socket& socket_;
};

class SteadyPacingClock final : public PacingClock {
public:
  steady_clock::time_point now() override { return steady_clock::now(); }

  asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
  }

  void pause() override {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
};

// "500ms", "1s", "5s": how the back-off reads in the log.
std::string delay_text(std::chrono::milliseconds delay) {
  if (delay.count() % 1000 == 0) {
    return std::to_string(delay.count() / 1000) + "s";
  }
  return std::to_string(delay.count()) + "ms";
}

void drain(VideoFrameReceiver& frames) {
  while (frames.try_receive()) {
  }
}

void report_congestion(const std::optional<AbrSharedState>& rate, std::string_view reason) {
  if (!rate || rate->controller == nullptr) {
    return;
  }
  auto slot = rate->controller->lock();
  if (slot && **slot != nullptr) {
    (**slot)->abr_on_sender_congestion(reason);
  }
}

void report_queue_healthy(const AbrSharedState& rate) {
  if (rate.controller == nullptr) {
    return;
  }
  auto slot = rate.controller->lock();
  if (slot && **slot != nullptr) {
    (**slot)->abr_on_queue_healthy();
  }
}

// After a dropped frame: everything behind it goes too, the stream waits for a key frame, the
// encoder is asked for one and the controller hears of the congestion.
void drop_waiting(VideoLoopInputs& in, std::string_view reason) {
  drain(in.frames);
  awaiting_keyframe.store(true);
  if (in.rate && in.rate->keyframe_requested != nullptr) {
    in.rate->keyframe_requested->store(true);
  }
  report_congestion(in.rate, reason);
}

void set_state(const VideoSenderState& state, std::uint8_t value) {
  if (state != nullptr) {
    state->store(value);
  }
}

std::string session_id(const DirectSessionStatsPtr& stats) {
  return stats != nullptr ? stats->session_id : std::string("unknown");
}

void add(const DirectSessionStatsPtr& stats,
         Counter DirectSessionStats::*counter,
         std::uint64_t value) {
  if (stats != nullptr) {
    ((*stats).*counter).fetch_add(value);
  }
}

// Waits until `written` bytes are due at `pacing_bps` after `start`: a sleep while far ahead,
// then an active wait of at most 15 ms on this worker thread.
asio::awaitable<void> pace_until(PacingClock& clock,
                                 steady_clock::time_point start,
                                 std::uint64_t written,
                                 std::uint64_t pacing_bps) {
  const auto target = start + std::chrono::nanoseconds(written * 8'000'000'000ULL / pacing_bps);
  const auto lead = target - clock.now();
  if (lead > kSpinAtMost) {
    co_await clock.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(lead) - kSleepShort);
  }
  while (clock.now() < target) {
    clock.pause();
  }
}

}  // namespace

std::array<std::uint8_t, kVideoHeaderBytes> video_frame_header(std::uint64_t pts_us,
                                                               std::size_t payload_bytes,
                                                               bool keyframe,
                                                               std::uint32_t sequence) {
  std::array<std::uint8_t, kVideoHeaderBytes> header{};
  for (int i = 0; i < 8; ++i) {
    header[i] = static_cast<std::uint8_t>(pts_us >> (56 - 8 * i));
  }
  const auto length = static_cast<std::uint32_t>(payload_bytes + 4);
  const std::uint32_t flags = (keyframe ? 0x8000'0000U : 0U) | (sequence & 0x7FFF'FFFFU);
  for (int i = 0; i < 4; ++i) {
    header[8 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    header[12 + i] = static_cast<std::uint8_t>(flags >> (24 - 8 * i));
  }
  return header;
}

std::uint64_t video_reckoned_bitrate(const std::optional<AbrSharedState>& rate) {
  if (!rate || rate->bitrate_kbps == nullptr) {
    return 12'000'000;
  }
  std::uint32_t kbps = 0;
  if (auto guard = rate->bitrate_kbps->lock()) {
    kbps = **guard;
  }
  return kbps < 1000 ? 1'000'000 : std::uint64_t{kbps} * 1000;
}

std::uint64_t keyframe_limit_bytes(std::uint64_t bitrate_bps) {
  return bitrate_bps * 3 / 8;
}

asio::awaitable<FrameWriteResult> write_video_frame(VideoWire& wire,
                                                    PacingClock& clock,
                                                    FrameToWrite frame,
                                                    std::function<std::uint64_t()> bitrate_bps,
                                                    std::chrono::milliseconds write_limit,
                                                    std::atomic<std::uint8_t>* state) {
  const auto header =
      video_frame_header(frame.pts_us, frame.payload.size(), frame.keyframe, frame.sequence);
  if (state != nullptr) {
    state->store(3);
  }
  const std::span<const std::uint8_t> head(header);
  if (!co_await wire.write(head.first(12), write_limit) ||
      !co_await wire.write(head.subspan(12), write_limit)) {
    co_return FrameWriteResult::header_failed;
  }
  const auto start = clock.now();
  std::size_t written = 0;
  while (written < frame.payload.size()) {
    if (written > 0) {
      co_await pace_until(clock, start, written,
                          std::max<std::uint64_t>(bitrate_bps(), 1'000'000) * 3);
    }
    const std::size_t chunk = std::min(kVideoChunkBytes, frame.payload.size() - written);
    if (state != nullptr) {
      state->store(4);
    }
    if (!co_await wire.write(frame.payload.subspan(written, chunk), write_limit)) {
      co_return FrameWriteResult::payload_failed;
    }
    written += chunk;
  }
  co_return FrameWriteResult::sent;
}

asio::awaitable<void> run_video_channel_loop(VideoLoopInputs in, VideoLoopTimings timings) {
  const auto log = stream_log();
  const std::string& host = in.host;
  const std::uint16_t port = in.port;
  std::uint32_t consecutive_timeouts = 0;
  bool warned = false;
  SteadyPacingClock clock;
  const SenderClock& cycle_clock =
      timings.cycle_clock != nullptr ? *timings.cycle_clock : reconnect_clock();

  for (;;) {
    // A connection cycle: its own attempt count, back-off and 60-second window.
    if (!detail::running_or_throw(in.running)) {
      log->info("pontiro-tcp | Video loop ended");
      co_return;
    }
    set_state(in.sender_state, 1);
    log->info("pontiro-tcp | Connecting to Video port: {}:{}", host, port);
    std::uint32_t attempts = 0;
    auto backoff = timings.first_backoff;
    const auto cycle_start = cycle_clock.monotonic_now();
    std::optional<tcp::socket> socket;
    while (!socket) {
      if (!detail::running_or_throw(in.running)) {
        co_return;
      }
      detail::ConnectOutcome outcome =
          co_await detail::connect_within(host, port, timings.connect_limit);
      if (outcome.socket) {
        socket = std::move(outcome.socket);
        break;
      }
      ++attempts;
      // Taken before the lines are written: the wait counts from the failure, whoever moves the
      // clock once they read it.
      const auto failed_at = cycle_clock.monotonic_now();
      if (outcome.timed_out) {
        ++consecutive_timeouts;
        log->error("pontiro-tcp | Connect to Video port {}:{} timed out (attempt {}, "
                   "consecutive timeouts {})",
                   host, port, attempts, consecutive_timeouts);
        if (consecutive_timeouts > 2 && !warned) {
          warned = true;
          emit_network_warning(in.context, session_id(in.stats), "video", host, port,
                               consecutive_timeouts);
        }
      } else {
        consecutive_timeouts = 0;
        log->error("pontiro-tcp | Failed to connect to Video port: {}, retrying in {}... "
                   "(attempt {})",
                   outcome.error, delay_text(backoff), attempts);
      }
      const auto elapsed = failed_at - cycle_start;
      if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) < timings.give_up_after) {
        co_await sleep_until(cycle_clock, failed_at + backoff);
        backoff = std::min(backoff * 2, timings.max_backoff);
        continue;
      }
      log->error("pontiro-tcp | Video port {}:{} unreachable after {} attempts in {}s, giving "
                 "up this session",
                 host, port, attempts,
                 std::llround(std::chrono::duration<double>(elapsed).count()));
      emit_channel_lost(in.context, session_id(in.stats), "video", host, port, attempts,
                        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
      if (in.running != nullptr) {
        if (auto guard = in.running->lock()) {
          **guard = false;
        }
      }
      co_return;
    }

    detail::set_no_delay(*socket);
    detail::set_send_buffer(*socket);
    // A television that left the network acknowledges nothing: as long as a write may wait.
    detail::set_unacknowledged_limit(*socket, timings.write_limit);
    std::uint32_t sequence = 1;
    set_state(in.sender_state, 2);
    drain(in.frames);
    awaiting_keyframe.store(true);
    SocketWire wire(*socket);
    const std::function<std::uint64_t()> bitrate = [&in] {
      return video_reckoned_bitrate(in.rate);
    };

    // The frame loop, until the connection breaks.
    for (;;) {
      if (!detail::running_or_throw(in.running)) {
        log->info("pontiro-tcp | Video loop ended");
        co_return;
      }
      set_state(in.sender_state, 0);
      auto next = co_await in.frames.receive_for(kFrameWait);
      if (next.closed) {
        co_return;
      }
      if (!next.item) {
        continue;
      }
      QueuedVideoFrame& frame = *next.item;
      const std::int64_t age_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      steady_clock::now() - frame.enqueued_at)
                                      .count();
      if (age_ms >= kStaleMs) {
        log->warn("pontiro-tcp-tx | Sender TCP queue bufferbloat > 800ms detected (seq={}, "
                  "queued={}ms)! Dropping frame.",
                  sequence, age_ms);
        add(in.stats, &DirectSessionStats::queue_full_drops, 1);
        drop_waiting(in, "native_queue_full");
        continue;
      }
      if (age_ms < kHealthyMs && in.rate) {
        report_queue_healthy(*in.rate);
      }
      if (frame.keyframe) {
        const std::uint64_t bitrate_bps = video_reckoned_bitrate(in.rate);
        const std::uint64_t limit = keyframe_limit_bytes(bitrate_bps);
        if (frame.data.size() > limit) {
          log->warn("Dropping OVERSIZED I-frame (seq={}, size={} bytes, max_allowed={} bytes "
                    "for {}bps)",
                    sequence, frame.data.size(), limit, bitrate_bps);
          add(in.stats, &DirectSessionStats::stale_drops, 1);
          drop_waiting(in, "oversized_iframe");
          continue;
        }
        awaiting_keyframe.store(false);
      } else if (awaiting_keyframe.load()) {
        continue;
      }
      const FrameWriteResult result =
          co_await write_video_frame(wire, clock,
                                     FrameToWrite{.payload = frame.data,
                                                  .pts_us = frame.pts_us,
                                                  .keyframe = frame.keyframe,
                                                  .sequence = sequence},
                                     bitrate, timings.write_limit, in.sender_state.get());
      if (result == FrameWriteResult::sent) {
        set_state(in.sender_state, 6);
        add(in.stats, &DirectSessionStats::bytes_sent, frame.data.size() + kVideoHeaderBytes);
        add(in.stats, &DirectSessionStats::frames_sent, 1);
        ++sequence;
        continue;
      }
      if (result == FrameWriteResult::payload_failed) {
        awaiting_keyframe.store(true);
        report_congestion(in.rate, "tcp_write_timeout");
      }
      break;
    }

    // What waited behind the broken write would only be discarded at the next connection;
    // through a whole connection cycle it would be held for nothing.
    drain(in.frames);
    awaiting_keyframe.store(true);
    if (!detail::running_or_throw(in.running)) {
      log->info("pontiro-tcp | Video loop ended");
      co_return;
    }
    const auto broken_at = cycle_clock.monotonic_now();
    log->warn("pontiro-tcp | Video socket disconnected, waiting before reconnecting...");
    co_await sleep_until(cycle_clock, broken_at + timings.reconnect_delay);
  }
}

}  // namespace velmora::direct_stream
