#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "fakes/private_pulse.h"
#include "platform/audio_loopback/master_volume.h"

namespace velmora::audio_loopback {
namespace {

TEST(MasterVolume, FollowsTheDefaultSinkVolume) {
  auto pulse = velmora::testing::PrivatePulse::start();
  ASSERT_TRUE(pulse) << pulse.error();
  (*pulse)->use_in_this_process();

  for (double db : {0.0, -23.0, -3.0, -40.0, 6.0}) {
    ASSERT_TRUE((*pulse)->set_default_sink_volume_db(db));
    auto level = read_master_volume_db();
    ASSERT_TRUE(level) << db;
    EXPECT_NEAR(*level, db, 0.05) << db;
  }
  // Zero volume is minus infinity decibels: no level.
  ASSERT_TRUE((*pulse)->pactl({"set-sink-volume", "@DEFAULT_SINK@", "0"}));
  EXPECT_FALSE(read_master_volume_db());
}

TEST(MasterVolume, ReadsTheLoudestChannelAndIgnoresMute) {
  auto pulse = velmora::testing::PrivatePulse::start();
  ASSERT_TRUE(pulse) << pulse.error();
  (*pulse)->use_in_this_process();
  // Relative to 0 dB these are the channels' absolute levels.
  ASSERT_TRUE((*pulse)->pactl({"set-sink-volume", "@DEFAULT_SINK@", "-30dB", "-10dB"}));
  ASSERT_TRUE((*pulse)->pactl({"set-sink-mute", "@DEFAULT_SINK@", "1"}));
  auto level = read_master_volume_db();
  ASSERT_TRUE(level);
  EXPECT_NEAR(*level, -10.0F, 0.05);
}

TEST(MasterVolume, FollowsAChangeOfDefaultSink) {
  auto pulse = velmora::testing::PrivatePulse::start();
  ASSERT_TRUE(pulse) << pulse.error();
  (*pulse)->use_in_this_process();
  ASSERT_TRUE((*pulse)->pactl({"load-module", "module-null-sink", "sink_name=othersink"}));
  ASSERT_TRUE((*pulse)->pactl({"set-sink-volume", "othersink", "-12dB"}));
  ASSERT_TRUE((*pulse)->pactl({"set-default-sink", "othersink"}));
  auto level = read_master_volume_db();
  ASSERT_TRUE(level);
  EXPECT_NEAR(*level, -12.0F, 0.05);
}

TEST(MasterVolume, NothingWithoutASoundServer) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/velmora/native", 1);
  EXPECT_FALSE(read_master_volume_db());
}

// A server that accepts the connection and never speaks must not hold the caller: the
// compensation thread reads every 200 ms and is joined when the stream stops.
TEST(MasterVolume, NothingFromAServerThatNeverAnswers) {
  auto folder =
      std::filesystem::temp_directory_path() / ("velmora_mute_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  auto path = (folder / "native").string();
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ::setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
  EXPECT_FALSE(read_master_volume_db());
  ::close(listener);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velmora::audio_loopback
