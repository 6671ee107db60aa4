#include <cstdlib>

#include <gtest/gtest.h>

#include "fakes/private_pulse.h"
#include "platform/audio_loopback/default_output.h"

namespace velmora::audio_loopback {
namespace {

// The receiver re-picks its audio sink when this identifier changes, so it must follow the
// server's default, not the first sink.
TEST(DefaultAudioOutput, IsTheDefaultSinkNameAndFollowsItsChange) {
  auto pulse = velmora::testing::PrivatePulse::start();
  ASSERT_TRUE(pulse) << pulse.error();
  (*pulse)->use_in_this_process();
  EXPECT_EQ(default_audio_output_id(), "testsink");
  ASSERT_TRUE((*pulse)->pactl({"load-module", "module-null-sink", "sink_name=othersink"}));
  EXPECT_EQ(default_audio_output_id(), "testsink");
  ASSERT_TRUE((*pulse)->pactl({"set-default-sink", "othersink"}));
  EXPECT_EQ(default_audio_output_id(), "othersink");
}

TEST(DefaultAudioOutput, NothingWithoutASoundServer) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/velmora/native", 1);
  EXPECT_FALSE(default_audio_output_id());
}

}  // namespace
}  // namespace velmora::audio_loopback
