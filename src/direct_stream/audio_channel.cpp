// The audio loop writes each frame in three complete writes without a time limit: a stalled
// television holds it in its write until the system reports the connection broken.
#include "direct_stream/audio_channel.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "direct_stream/channel_events.h"
#include "direct_stream/detail/channel_socket.h"
#include "direct_stream/log.h"

namespace velmora::direct_stream {

namespace asio = boost::asio;
using asio::ip::tcp;
using std::chrono::steady_clock;

namespace {

constexpr auto kFrameWait = std::chrono::milliseconds(5);

std::uint64_t wall_clock_us() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Header (13 bytes), sequence (4) and payload, each written completely; nothing more once one
// failed. One statement each: GCC 12 also ran the later writes of a `co_await … && co_await …`
// whose first had failed, and a write after a failure on a broken socket waits for ever.
asio::awaitable<bool> write_frame(tcp::socket& socket,
                                  bool is_config,
                                  std::uint64_t pts_us,
                                  std::span<const std::uint8_t> payload,
                                  std::uint32_t sequence) {
  const auto header = audio_frame_header(is_config, pts_us, payload.size(), sequence);
  const std::span<const std::uint8_t> head(header);
  if (!co_await detail::write_all(socket, head.first(13), std::nullopt)) {
    co_return false;
  }
  if (!co_await detail::write_all(socket, head.subspan(13), std::nullopt)) {
    co_return false;
  }
  co_return co_await detail::write_all(socket, payload, std::nullopt);
}

void count_sent(const DirectSessionStatsPtr& stats, std::size_t payload_bytes) {
  if (stats != nullptr) {
    stats->bytes_sent.fetch_add(payload_bytes + kAudioHeaderBytes);
    stats->audio_bytes_sent.fetch_add(payload_bytes + kAudioHeaderBytes);
  }
}

}  // namespace

std::array<std::uint8_t, kAudioHeaderBytes> audio_frame_header(bool is_config,
                                                               std::uint64_t pts_us,
                                                               std::size_t payload_bytes,
                                                               std::uint32_t sequence) {
  std::array<std::uint8_t, kAudioHeaderBytes> header{};
  header[0] = is_config ? 3 : 1;
  for (int i = 0; i < 8; ++i) {
    header[1 + i] = static_cast<std::uint8_t>(pts_us >> (56 - 8 * i));
  }
  const auto length = static_cast<std::uint32_t>(payload_bytes + 4);
  for (int i = 0; i < 4; ++i) {
    header[9 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    header[13 + i] = static_cast<std::uint8_t>(sequence >> (24 - 8 * i));
  }
  return header;
}

asio::awaitable<void> run_audio_channel_loop(AudioLoopInputs in, AudioLoopTimings timings) {
  const auto log = stream_log();
  log->info("pontiro-tcp | Delaying audio connection by {}ms to wait for AUDIO_READY...",
            timings.start_delay.count());
  co_await detail::sleep_for(timings.start_delay);
  if (!detail::running_or_throw(in.running)) {
    co_return;
  }
  log->info("pontiro-tcp | Audio thread connecting to {}:{}...", in.host, in.port);
  std::uint32_t attempts = 0;
  std::uint32_t consecutive_timeouts = 0;
  bool warned = false;
  std::optional<tcp::socket> socket;
  while (!socket) {
    if (!detail::running_or_throw(in.running)) {
      co_return;
    }
    detail::ConnectOutcome outcome =
        co_await detail::connect_within(in.host, in.port, timings.connect_limit);
    if (outcome.socket) {
      socket = std::move(outcome.socket);
      break;
    }
    if (outcome.timed_out) {
      ++consecutive_timeouts;
      log->error("pontiro-tcp | Connect to audio port {} timed out (attempt {}, consecutive "
                 "timeouts {})",
                 in.port, attempts, consecutive_timeouts);
      ++attempts;
      if (consecutive_timeouts > 2 && !warned) {
        warned = true;
        emit_network_warning(in.context,
                             in.stats != nullptr ? in.stats->session_id : std::string("unknown"),
                             "audio", in.host, in.port, consecutive_timeouts);
      }
    } else {
      consecutive_timeouts = 0;
      log->error("pontiro-tcp | Failed to connect to audio port {}: {} (attempt {})", in.port,
                 outcome.error, attempts);
      ++attempts;
    }
    co_await detail::sleep_for(timings.retry_delay);
  }

  log->info("pontiro-tcp | Audio socket connected successfully.");
  detail::set_no_delay(*socket);
  detail::set_unacknowledged_limit(*socket, timings.unacknowledged_limit);
  std::uint32_t sequence = 0;
  if (!co_await write_frame(*socket, true, 0, kAudioSpecificConfig, sequence)) {
    co_return;
  }
  count_sent(in.stats, kAudioSpecificConfig.size());
  ++sequence;
  detail::set_send_buffer(*socket);

  std::uint64_t last_pts = wall_clock_us();
  steady_clock::time_point last_at = steady_clock::now();
  // Set by silence filling: the next real frame must not go out with an earlier timestamp.
  bool filled = false;
  for (;;) {
    if (!detail::running_or_throw(in.running)) {
      log->info("pontiro-tcp | Audio loop ended");
      co_return;
    }
    auto next = co_await in.frames.receive_for(kFrameWait);
    if (next.closed) {
      log->info("pontiro-tcp | Audio loop ended");
      co_return;
    }
    std::size_t payload_bytes = 0;
    bool written = false;
    if (next.item) {
      const QueuedAudioFrame& frame = *next.item;
      last_at = steady_clock::now();
      last_pts = filled ? std::max(frame.pts_us, last_pts + kAudioFramePtsUs) : frame.pts_us;
      filled = false;
      payload_bytes = frame.data.size();
      written = co_await write_frame(*socket, frame.is_config, last_pts, frame.data, sequence);
    } else if (steady_clock::now() - last_at >= timings.silence_after) {
      last_pts += kAudioFramePtsUs;
      payload_bytes = kSilentAacFrame.size();
      written = co_await write_frame(*socket, false, last_pts, kSilentAacFrame, sequence);
      last_at += std::chrono::duration_cast<steady_clock::duration>(kAudioFramePeriod);
      filled = true;
    } else {
      continue;
    }
    if (!written) {
      log->info("pontiro-tcp | Audio loop ended");
      co_return;
    }
    count_sent(in.stats, payload_bytes);
    ++sequence;
  }
}

}  // namespace velmora::direct_stream
