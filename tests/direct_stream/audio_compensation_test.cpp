#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "direct_stream/audio_compensation.h"
#include "direct_stream/audio_test_support.h"
#include "fakes/captured_log.h"
#include "fakes/private_pulse.h"
#include "platform/audio_loopback/master_volume.h"

namespace velmora::direct_stream {
namespace {

TEST(CompensationGain, StepsTowardsTheTargetAndFallsAtOnce) {
  struct Case {
    const char* name;
    double start;
    std::vector<float> levels;
    std::vector<double> gains;
  };

  const Case cases[] = {
      {"-23 dB rises by 35 % of the gap towards 10",
       1.0,
       {-23, -23, -23, -23, -23},
       {4.15, 6.20, 7.53, 8.39, 8.96}},
      {"back to -3 dB falls to 1.0 in one step", 8.39, {-3}, {1.0}},
      {"louder than -3 dB is 1.0", 1.0, {0, 6, -2.9F}, {1.0, 1.0, 1.0}},
      {"a lower target is taken at once", 10.0, {-13}, {3.16}},
      {"the target never exceeds 40", 39.0, {-60, -35}, {39.35, 39.51}},
  };
  for (const auto& c : cases) {
    double gain = c.start;
    for (std::size_t i = 0; i < c.levels.size(); ++i) {
      gain = next_compensation_gain(gain, c.levels[i]);
      EXPECT_NEAR(gain, c.gains[i], 0.005) << c.name << ", step " << i;
    }
  }
  // The cap itself: after many steps at -60 dB the gain sits at 40.
  double gain = 1.0;
  for (int i = 0; i < 100; ++i) {
    gain = next_compensation_gain(gain, -60);
  }
  EXPECT_NEAR(gain, 40.0, 1e-9);
}

class Compensation : public ::testing::Test {
protected:
  static void SetUpTestSuite() { testing::init_gstreamer(); }

  static double volume_of(GstElement* element) {
    double value = 0;
    g_object_get(element, "volume", &value, nullptr);
    return value;
  }
};

// A scripted level per step; the reader sets the stop flag after the last one.
TEST_F(Compensation, LoopSetsTheGainAndLogsLevelChanges) {
  auto volume = testing::launch("volume");
  ASSERT_TRUE(volume);
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  const std::vector<std::optional<float>> levels = {std::nullopt, std::nullopt, -23.0F, -23.4F,
                                                    -22.6F,       -24.0F,       -3.0F};
  std::vector<double> seen;  // the element's volume before each read
  std::size_t step = 0;
  auto reader = [&]() -> std::optional<float> {
    seen.push_back(volume_of(volume.get()));
    auto level = levels[step++];
    if (step == levels.size()) {
      stop_flag->store(true);
    }
    return level;
  };
  velmora::testing::CapturedLog log;
  run_volume_compensation(GST_ELEMENT(gst_object_ref(volume.get())), stop_flag, reader);
  EXPECT_EQ(step, levels.size());
  ASSERT_EQ(seen.size(), levels.size());
  EXPECT_NEAR(seen[3], 4.15, 0.005);
  EXPECT_NEAR(seen[6], 8.79, 0.005);  // still rising just before -3 dB
  EXPECT_NEAR(volume_of(volume.get()), 1.0, 1e-9);
  EXPECT_EQ(log.records(),
            (std::vector<std::string>{
                "info|pontiro-tcp | audio volume compensation thread started (device loopback "
                "fallback)",
                "warning|pontiro-tcp | audio volume compensation: CoreAudio read failed, keeping "
                "current gain",
                "info|pontiro-tcp | audio volume compensation: system=-23.0dB gain=4.15",
                "info|pontiro-tcp | audio volume compensation: system=-24.0dB gain=8.79",
                "info|pontiro-tcp | audio volume compensation: system=-3.0dB gain=1.00",
                "info|pontiro-tcp | audio volume compensation thread stopped"}));
}

// The element's range ends at 10; a gain above it is handed over at the limit.
TEST_F(Compensation, GainsAboveTheElementRangeAreHandedOverAtItsLimit) {
  auto volume = testing::launch("volume");
  ASSERT_TRUE(volume);
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  int reads = 0;
  auto reader = [&]() -> std::optional<float> {
    if (++reads == 12) {
      stop_flag->store(true);
    }
    return -50.0F;
  };
  velmora::testing::CapturedLog log;
  run_volume_compensation(GST_ELEMENT(gst_object_ref(volume.get())), stop_flag, reader);
  EXPECT_NEAR(volume_of(volume.get()), 10.0, 1e-9);
  EXPECT_EQ(log.count_containing("system=-50.0dB gain=14.65"), 1u);
}

TEST_F(Compensation, StopsAtOnceWhenTheFlagIsAlreadySet) {
  auto volume = testing::launch("volume");
  auto stop_flag = std::make_shared<std::atomic<bool>>(true);
  int reads = 0;
  velmora::testing::CapturedLog log;
  run_volume_compensation(GST_ELEMENT(gst_object_ref(volume.get())), stop_flag, [&] {
    ++reads;
    return std::optional<float>(-23.0F);
  });
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(log.records().size(), 2u);  // started, stopped
}

// The real reader against a sound server: the gain follows pactl's volume changes.
TEST_F(Compensation, FollowsTheSystemVolumeOfTheSoundServer) {
  auto pulse = velmora::testing::PrivatePulse::start();
  ASSERT_TRUE(pulse) << pulse.error();
  (*pulse)->use_in_this_process();
  ASSERT_TRUE((*pulse)->set_default_sink_volume_db(-23.0));
  auto volume = testing::launch("volume");
  ASSERT_TRUE(volume);
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  int reads = 0;
  auto reader = [&]() -> std::optional<float> {
    auto level = audio_loopback::read_master_volume_db();
    ++reads;
    if (reads == 3) {
      EXPECT_TRUE((*pulse)->set_default_sink_volume_db(-3.0));
    } else if (reads == 4) {
      stop_flag->store(true);
    }
    return level;
  };
  velmora::testing::CapturedLog log;
  run_volume_compensation(GST_ELEMENT(gst_object_ref(volume.get())), stop_flag, reader);
  EXPECT_EQ(log.count_containing("system=-23.0dB gain=4.15"), 1u);
  EXPECT_EQ(log.count_containing("system=-3.0dB gain=1.00"), 1u);
  // PulseAudio's volume steps put -3 dB a hair below it: a gain of 1.000001.
  EXPECT_NEAR(volume_of(volume.get()), 1.0, 1e-4);
}

}  // namespace
}  // namespace velmora::direct_stream
