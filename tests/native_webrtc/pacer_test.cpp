#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "base/gst_ptr.h"
#include "fakes/captured_log.h"
#include "native_webrtc/gst_test_support.h"
#include "native_webrtc/pacer.h"
#include "native_webrtc/test_pipeline.h"

namespace velmora::native_webrtc {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Moves only when the pacer sleeps or spins, or when the test says so.
class FakePacerClock final : public PacerClock {
public:
  PacerTime now() override { return now_; }

  void sleep_for(nanoseconds wait) override {
    sleeps.push_back(wait);
    now_ += wait;
  }

  void spin_until(PacerTime until) override {
    ++spins;
    now_ = std::max(now_, until);
  }

  void advance(nanoseconds by) { now_ += by; }

  std::vector<nanoseconds> sleeps;
  int spins = 0;

private:
  PacerTime now_{std::chrono::hours(1)};
};

// 1,200 bytes at 4.2 Mbit/s (525,000 bytes per second).
constexpr nanoseconds kCost4200{2'285'714};

TEST(RtpPacer, SpacesABurstAtTheRate) {
  FakePacerClock clock;
  RtpPacer pacer(525'000.0, clock);
  const PacerTime start = clock.now();
  PacerTime last = start;
  for (int i = 0; i < 100; ++i) {
    PacerTime departure = pacer.pace(1200);
    EXPECT_EQ(departure - last, kCost4200) << i;
    EXPECT_EQ(clock.now(), departure) << "released before its time";
    last = departure;
  }
  // 100 buffers after a busy period leave over about 229 ms; each wait slept all but 1 ms.
  EXPECT_EQ(last - start, 100 * kCost4200);
  ASSERT_EQ(clock.sleeps.size(), 100u);
  EXPECT_EQ(clock.sleeps.front(), kCost4200 - milliseconds(1));

  // 806,250 bytes per second (a 4000 kbit/s session): about 1.49 ms per buffer.
  RtpPacer faster(806'250.0, clock);
  PacerTime first = faster.pace(1200);
  EXPECT_EQ(faster.pace(1200) - first, nanoseconds(1'488'372));
}

TEST(RtpPacer, IdleTimeEarnsAtMostOneSecond) {
  FakePacerClock clock;
  RtpPacer pacer(525'000.0, clock);
  clock.advance(std::chrono::seconds(3));
  const PacerTime burst_at = clock.now();
  // 437 buffers (524,400 bytes) fit into the second's credit and leave at once.
  for (int i = 0; i < 437; ++i) {
    EXPECT_LE(pacer.pace(1200), burst_at) << i;
  }
  EXPECT_EQ(clock.now(), burst_at);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(clock.spins, 0);
  // The next one is past the credit and waits.
  EXPECT_GT(pacer.pace(1200), burst_at);
  EXPECT_EQ(clock.spins, 1);

  // Less than a second idle earns only that long.
  clock.advance(milliseconds(500));
  const PacerTime half_at = clock.now();
  int free = 0;
  while (pacer.pace(1200) <= half_at) {
    ++free;
  }
  EXPECT_EQ(free, 218);  // 500 ms of credit: 218 whole buffers
}

TEST(RtpPacer, ShortWaitsSpinWithoutSleeping) {
  struct Case {
    double bytes_per_second;
    std::size_t bytes;
    std::optional<nanoseconds> sleep;
  };

  const Case cases[] = {
      {1'000'000.0, 1000, std::nullopt},  // exactly 1 ms
      {1'200'000.0, 600, std::nullopt},   // 0.5 ms
      {1'000'000.0, 1001, nanoseconds(1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    FakePacerClock clock;
    RtpPacer pacer(c.bytes_per_second, clock);
    pacer.pace(c.bytes);
    EXPECT_EQ(clock.spins, 1);
    if (c.sleep) {
      ASSERT_EQ(clock.sleeps.size(), 1u);
      EXPECT_NEAR(clock.sleeps[0].count(), c.sleep->count(), 1);
    } else {
      EXPECT_TRUE(clock.sleeps.empty());
    }
  }
}

TEST(RtpPacer, SessionRate) {
  EXPECT_DOUBLE_EQ(rtp_pacer_max_bitrate_bps(2500), 4'200'000.0);
  EXPECT_DOUBLE_EQ(rtp_pacer_max_bitrate_bps(std::nullopt), 4'200'000.0);
  EXPECT_DOUBLE_EQ(rtp_pacer_max_bitrate_bps(8000), 12'450'000.0);
  EXPECT_DOUBLE_EQ(rtp_pacer_max_bitrate_bps(4'294'967'295u), 4'294'967'295.0 * 1500.0);
  EXPECT_DOUBLE_EQ(rtp_pacer_max_bitrate_bps(4'294'967'000u), 4'294'967'295.0 * 1500.0);
}

// When each buffer reached the sink.
struct Arrivals {
  std::mutex lock;
  std::vector<PacerTime> at;
};

GstPadProbeReturn note_arrival(GstPad* /*pad*/, GstPadProbeInfo* /*info*/, gpointer data) {
  auto* arrivals = static_cast<Arrivals*>(data);
  auto now = std::chrono::steady_clock::now();
  std::lock_guard hold(arrivals->lock);
  arrivals->at.push_back(now);
  return GST_PAD_PROBE_OK;
}

class PacerPipeline : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testing::start_sender_gstreamer()); }

  testing::TestPipeline pipeline_;
};

TEST_F(PacerPipeline, SpacesRtpSizedBuffersAt4200Kbps) {
  constexpr int kBuffers = 400;
  pipeline_.parse(
      "fakesrc num-buffers=400 sizetype=fixed sizemax=1200 ! queue name=rtp_output_queue ! "
      "fakesink name=sink sync=false");
  velmora::testing::CapturedLog log;
  // The credit starts no earlier than this; how much of it the first buffers find depends on how
  // long the pipeline takes to start, so only the schedule's lower side is judged.
  const PacerTime installed = std::chrono::steady_clock::now();
  install_rtp_pacer_probe(pipeline_.get(), 4'200'000.0);
  EXPECT_EQ(log.find("Installed RTP Pacer"),
            "info|[Native WebRTC] Installed RTP Pacer probe on rtp_output_queue src pad with max "
            "bitrate: 4.20 Mbps");
  Arrivals arrivals;
  base::GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "sink"));
  base::GstPtr<GstPad> pad(gst_element_get_static_pad(sink.get(), "sink"));
  gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, note_arrival, &arrivals, nullptr);
  pipeline_.run_to_eos();

  ASSERT_EQ(arrivals.at.size(), static_cast<std::size_t>(kBuffers));
  // Never faster than the rate: buffer i leaves no earlier than i + 1 buffers' cost after the
  // credit began. A busy machine only makes buffers later.
  int early = 0;
  std::optional<int> first_early;
  for (int i = 0; i < kBuffers; ++i) {
    if (arrivals.at[i] < installed + (i + 1) * kCost4200) {
      ++early;
      first_early = first_early.value_or(i);
    }
  }
  EXPECT_EQ(early, 0) << "the first early one is buffer " << first_early.value_or(-1);
}

TEST_F(PacerPipeline, WithoutTheQueueNothingIsInstalled) {
  pipeline_.parse(
      "fakesrc num-buffers=50 sizetype=fixed sizemax=1200 ! queue name=video_input_queue ! "
      "fakesink sync=false");
  velmora::testing::CapturedLog log;
  install_rtp_pacer_probe(pipeline_.get(), 4'200'000.0);
  EXPECT_EQ(log.count_containing("RTP Pacer"), 0u);
  pipeline_.run_to_eos();
}

}  // namespace
}  // namespace velmora::native_webrtc
