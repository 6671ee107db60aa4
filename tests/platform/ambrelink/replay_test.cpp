#include <filesystem>

#include <gtest/gtest.h>

#include "platform/ambrelink/ambrelink.h"
#include "platform/ambrelink/program_side.h"

namespace {

using namespace ambrelink_testing;
using nlohmann::json;

TEST(ReplayTest, FixtureBecomesARealtimeSessionOfItsAccessUnits) {
  test_entry({{"op", "reset"}});
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("ambrelink-replay-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::filesystem::path fixture = make_h264_fixture(folder, 20);
  ASSERT_FALSE(fixture.empty());

  ProgramSide program;
  ConfigTexts texts;
  ambrelink_receiver_handle handle = create_instance(program, AMBRELINK_PROTOCOL_AIRPLAY, 0, texts);
  ASSERT_NE(handle, 0u);

  json started = test_entry(
      {{"op", "replay"}, {"instance", "airplay"}, {"fixture", fixture.string()}, {"fps", 100}});
  ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
  EXPECT_EQ(started["replay"]["frames_total"], 20);
  EXPECT_EQ(started["replay"]["width"], 320);
  EXPECT_EQ(started["replay"]["height"], 240);
  ASSERT_TRUE(program.wait_samples(20));
  ASSERT_TRUE(program.wait_commands(2));  // the open, then the stop at the end

  std::vector<SeenCommand> commands = program.commands();
  EXPECT_EQ(commands[0].kind, 2);
  EXPECT_EQ(commands[0].track_codecs, std::vector<std::int32_t>{1});
  EXPECT_EQ(commands[1].kind, 11);
  EXPECT_EQ(commands[1].token, commands[0].token);
  std::vector<SeenSample> samples = program.samples();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(samples[i].track, 1);
    EXPECT_EQ(samples[i].timestamp, static_cast<std::int64_t>(i) * 10'000);
    EXPECT_TRUE(samples[i].bytes.starts_with(std::string("\0\0\1", 3)) ||
                samples[i].bytes.starts_with(std::string("\0\0\0\1", 4)));
  }

  std::vector<unsigned char> metrics(48, 0);
  put<std::uint32_t>(metrics, 0, 48);
  put<std::uint32_t>(metrics, 4, 1);
  ASSERT_EQ(ambrelink_receiver_get_video_metrics_v1(handle, metrics.data()), 0);
  EXPECT_EQ(get<std::uint32_t>(metrics.data(), 8), 320u);
  EXPECT_EQ(get<std::uint32_t>(metrics.data(), 12), 240u);
  EXPECT_DOUBLE_EQ(get<double>(metrics.data(), 32), 100.0);
  EXPECT_EQ(get<std::uint32_t>(metrics.data(), 44), 5u);

  json status = test_entry({{"op", "replay_status"}, {"instance", "airplay"}});
  EXPECT_EQ(status["replay"]["frames_sent"], 20);
  EXPECT_EQ(status["replay"]["frames_refused"], 0);
  EXPECT_GT(status["replay"]["measured_fps"].get<double>(), 0.0);

  ASSERT_EQ(ambrelink_receiver_destroy_v1(&handle), 0);
  std::filesystem::remove_all(folder);
}

// A program that holds each sample 15 ms against a 10 ms period: the status shows the held
// callbacks and the samples that fell behind their time.
TEST(ReplayTest, SlowSampleCallbacksShowInTheTimingsAndLateCount) {
  test_entry({{"op", "reset"}});
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("ambrelink-replay-slow-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::filesystem::path fixture = make_h264_fixture(folder, 20);
  ASSERT_FALSE(fixture.empty());
  ProgramSide program;
  program.sample_delay = std::chrono::milliseconds(15);
  ConfigTexts texts;
  ambrelink_receiver_handle handle = create_instance(program, AMBRELINK_PROTOCOL_AIRPLAY, 0, texts);
  ASSERT_NE(handle, 0u);
  json started = test_entry({{"op", "replay"},
                             {"instance", "airplay"},
                             {"fixture", fixture.string()},
                             {"fps", 100},
                             {"stop_at_end", false}});
  ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
  ASSERT_TRUE(program.wait_samples(20));
  json status = test_entry({{"op", "replay_stop"}, {"instance", "airplay"}});
  EXPECT_GE(status["replay"]["callback_p99_us"].get<double>(), 15000.0) << status.dump();
  EXPECT_GE(status["replay"]["callback_max_us"].get<double>(),
            status["replay"]["callback_p99_us"].get<double>());
  // From the third sample on each one starts at least a period after its time.
  EXPECT_GE(status["replay"]["frames_late"].get<int>(), 17) << status.dump();
  ASSERT_EQ(ambrelink_receiver_destroy_v1(&handle), 0);
  std::filesystem::remove_all(folder);
}

TEST(ReplayTest, MissingOrEmptyFixtureIsRefusedBeforeAnyCommand) {
  ProgramSide program;
  ConfigTexts texts;
  ambrelink_receiver_handle handle = create_instance(program, AMBRELINK_PROTOCOL_AIRPLAY, 0, texts);
  ASSERT_NE(handle, 0u);
  json missing = test_entry(
      {{"op", "replay"}, {"instance", "airplay"}, {"fixture", "/nonexistent/fixture.h264"}});
  EXPECT_FALSE(missing["ok"].get<bool>());
  json dev_null = test_entry({{"op", "replay"}, {"instance", "airplay"}, {"fixture", "/dev/null"}});
  EXPECT_FALSE(dev_null["ok"].get<bool>());
  EXPECT_TRUE(program.commands().empty());
  ASSERT_EQ(ambrelink_receiver_destroy_v1(&handle), 0);
}

}  // namespace
