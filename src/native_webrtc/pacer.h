// The RTP pacer: a buffer probe on the "src" pad of `rtp_output_queue` that releases buffers no
// faster than a byte rate, with up to one second of credit after idle time. It blocks the
// queue's streaming thread while it waits, so the queue absorbs the backlog.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

typedef struct _GstElement GstElement;  // NOLINT(readability-identifier-naming): GStreamer's

namespace velmora::native_webrtc {

using PacerTime = std::chrono::steady_clock::time_point;

// The pacer's readings and waits: the real monotonic clock, or a test's own.
class PacerClock {
public:
  virtual ~PacerClock() = default;
  virtual PacerTime now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds wait) = 0;
  // Returns once now() has reached `until`.
  virtual void spin_until(PacerTime until) = 0;
};

// steady_clock, std::this_thread::sleep_for and a spin with the processor's pause hint.
PacerClock& real_pacer_clock();

class RtpPacer {
public:
  // The credit starts at construction. `bytes_per_second` > 0.
  explicit RtpPacer(double bytes_per_second, PacerClock& clock = real_pacer_clock());

  // Blocks until a buffer of `bytes` may leave and answers its paced departure time. Callers on
  // any thread leave one after another: the lock is held across the wait.
  PacerTime pace(std::size_t bytes);

  double bytes_per_second() const { return bytes_per_second_; }

private:
  const double bytes_per_second_;
  PacerClock& clock_;
  std::mutex lock_;
  PacerTime next_departure_;
};

// The session's pacing rate in bits per second: 1.5 x (bitrate + 300 kbps, saturating at the
// 32-bit maximum), with 2500 kbps when no bitrate is known.
double rtp_pacer_max_bitrate_bps(std::optional<std::uint32_t> bitrate_kbps);

// Paces `rtp_output_queue`'s "src" pad at `max_bitrate_bps` / 8 bytes per second (> 0) and logs
// it; without the queue or its pad nothing happens. The pipeline is borrowed.
void install_rtp_pacer_probe(GstElement* pipeline, double max_bitrate_bps);

}  // namespace velmora::native_webrtc
