// The pacing step and its probe on the RTP output queue.
#include "native_webrtc/pacer.h"

#include <algorithm>
#include <limits>
#include <thread>

#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "native_webrtc/log.h"

namespace velmora::native_webrtc {

namespace {

constexpr std::chrono::seconds kMaxCredit{1};
constexpr std::chrono::milliseconds kSpinMargin{1};

void pause_hint() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

class SteadyPacerClock final : public PacerClock {
public:
  PacerTime now() override { return std::chrono::steady_clock::now(); }

  void sleep_for(std::chrono::nanoseconds wait) override { std::this_thread::sleep_for(wait); }

  void spin_until(PacerTime until) override {
    while (std::chrono::steady_clock::now() < until) {
      pause_hint();
    }
  }
};

GstPadProbeReturn pace_rtp_output_buffer(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer data) {
  if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
    static_cast<RtpPacer*>(data)->pace(gst_buffer_get_size(buffer));
  }
  return GST_PAD_PROBE_OK;
}

void free_pacer(gpointer data) {
  delete static_cast<RtpPacer*>(data);
}

}  // namespace

PacerClock& real_pacer_clock() {
  static SteadyPacerClock clock;
  return clock;
}

RtpPacer::RtpPacer(double bytes_per_second, PacerClock& clock)
    : bytes_per_second_(bytes_per_second), clock_(clock), next_departure_(clock.now()) {
}

PacerTime RtpPacer::pace(std::size_t bytes) {
  const auto cost = std::chrono::duration_cast<PacerTime::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / bytes_per_second_));
  std::lock_guard hold(lock_);
  const PacerTime now = clock_.now();
  // Idle time earns at most a second's worth of data.
  if (now - next_departure_ > kMaxCredit) {
    next_departure_ = now - kMaxCredit;
  }
  const PacerTime departure = next_departure_ + cost;
  if (departure > now) {
    // Sleeping overshoots by tens of microseconds: the last millisecond is spun.
    if (departure - now > kSpinMargin) {
      clock_.sleep_for(departure - now - kSpinMargin);
    }
    clock_.spin_until(departure);
  }
  next_departure_ = departure;
  return departure;
}

double rtp_pacer_max_bitrate_bps(std::optional<std::uint32_t> bitrate_kbps) {
  const std::uint64_t kbps = bitrate_kbps.value_or(2500);
  const std::uint64_t with_headroom =
      std::min<std::uint64_t>(kbps + 300, std::numeric_limits<std::uint32_t>::max());
  return static_cast<double>(with_headroom) * 1000.0 * 1.5;
}

void install_rtp_pacer_probe(GstElement* pipeline, double max_bitrate_bps) {
  base::GstPtr<GstElement> queue(gst_bin_get_by_name(GST_BIN(pipeline), "rtp_output_queue"));
  if (!queue) {
    return;
  }
  base::GstPtr<GstPad> pad(gst_element_get_static_pad(queue.get(), "src"));
  if (!pad) {
    return;
  }
  auto* pacer = new RtpPacer(max_bitrate_bps * 0.125);
  gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, pace_rtp_output_buffer, pacer,
                    free_pacer);
  native_log()->info("[Native WebRTC] Installed RTP Pacer probe on rtp_output_queue src pad with "
                     "max bitrate: {:.2f} Mbps",
                     max_bitrate_bps / 1'000'000.0);
}

}  // namespace velmora::native_webrtc
