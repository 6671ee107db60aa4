// start_transcode_task and cancel_transcode_task through the harness with Debian's ffmpeg.
#include <chrono>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "base/process.h"
#include "fakes/temp_folder.h"
#include "records/json/value.h"
#include "tests/local_servers/transcode/transcode_harness_util.h"

namespace velmora::transcode {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> kNoFlags;
using Clock = std::chrono::steady_clock;
using namespace testing;

void make_clip(const fs::path& path, const std::string& video, int seconds) {
  auto made = base::run({.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  video + ":duration=" + std::to_string(seconds), "-f", "lavfi",
                                  "-i", "sine=duration=" + std::to_string(seconds), "-c:v",
                                  "libx264", "-preset", "ultrafast", "-shortest", path.string()},
                         .env = {},
                         .stdout_mode = base::Stdio::null,
                         .stderr_mode = base::Stdio::capture},
                        120s);
  ASSERT_TRUE(made && made->status.code == 0) << (made ? made->err : made.error());
}

class TranscodeHarness : public ::testing::Test {
protected:
  void SetUp() override { fs::create_directories(folder_.path() / "out"); }

  fs::path out() const { return folder_.path() / "out"; }

  velmora::testing::TempFolder folder_;
};

TEST_F(TranscodeHarness, ClipIsTranscodedWithProgressThenCompleted) {
  const fs::path clip = folder_.path() / "clip.mp4";
  make_clip(clip, "testsrc=size=320x240:rate=30", 3);
  Harness harness(kNoFlags);
  auto answer =
      harness.call("start_transcode_task",
                   {{"id", "t1"}, {"options", options(clip, out(), "mp4", "720p", false)}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_TRUE(answer["result"].is_null());
  auto events = events_until_final(harness, "t1");
  ASSERT_GE(events.size(), 2u);
  int last = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["status"], "processing");
    const int progress = events[i]["progress"].get<int>();
    EXPECT_GE(progress, last);
    EXPECT_LE(progress, 99);
    last = progress;
  }
  EXPECT_EQ(events.back()["status"], "completed");
  EXPECT_EQ(events.back()["progress"], 100);
  const fs::path result = out() / "clip_transcoded.mp4";
  auto probe = base::run(
      {.argv = {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,r_frame_rate",
                "-of", "csv=p=0", result.string()},
       .env = {},
       .stdout_mode = base::Stdio::capture,
       .stderr_mode = base::Stdio::capture},
      60s);
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(probe->status.code, 0) << probe->err;
  EXPECT_NE(probe->out.find("h264,320,30/1"), std::string::npos) << probe->out;
  EXPECT_NE(probe->out.find("aac"), std::string::npos) << probe->out;
}

TEST_F(TranscodeHarness, CancelEndsAboutHalfASecondAfterTheKillWithoutOutput) {
  const fs::path clip = folder_.path() / "long.mp4";
  make_clip(clip, "testsrc2=size=640x480:rate=30", 40);
  Harness harness(kNoFlags);
  auto answer =
      harness.call("start_transcode_task",
                   {{"id", "long"}, {"options", options(clip, out(), "mkv", "1080p", false)}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  auto first = harness.wait_event("transcode_progress", 60s);
  ASSERT_EQ(first["status"], "processing") << first.dump();
  const auto cancelled_at = Clock::now();
  ASSERT_EQ(harness.call("cancel_transcode_task", {{"id", "long"}})["ok"], true);
  auto events = events_until_final(harness, "long");
  const auto waited = Clock::now() - cancelled_at;
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "cancelled");
  EXPECT_EQ(events.back()["progress"], 0);
  EXPECT_GE(waited, 450ms);
  EXPECT_LT(waited, 10s);
  EXPECT_FALSE(fs::exists(out() / "long_transcoded.mkv"));
  // Again, and for an id nobody started: nothing happens, and both succeed.
  EXPECT_EQ(harness.call("cancel_transcode_task", {{"id", "long"}})["ok"], true);
  EXPECT_EQ(harness.call("cancel_transcode_task", {{"id", "never"}})["ok"], true);
}

TEST_F(TranscodeHarness, FailuresBeforeAndAfterTheAnswer) {
  Harness harness(kNoFlags);
  auto missing = harness.call(
      "start_transcode_task",
      {{"id", "m"},
       {"options", options(folder_.path() / "none.mp4", out(), "mp4", "720p", false)}});
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"], "输入文件不存在");

  auto typed = options(folder_.path() / "none.mp4", out(), "mp4", "720p", false);
  typed["hdr_to_sdr"] = "true";
  EXPECT_EQ(harness.call("start_transcode_task", {{"id", "x"}, {"options", typed}})["ok"], false);

  const fs::path garbage = folder_.write("garbage.mp4", std::string(4096, 'g'));
  auto started =
      harness.call("start_transcode_task",
                   {{"id", "g"}, {"options", options(garbage, out(), "mp4", "720p", false)}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  auto events = events_until_final(harness, "g");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"], "error");
  EXPECT_EQ(events[0]["progress"], 0);
  // Why, as ffmpeg said it, without the path the user dropped.
  EXPECT_EQ(events[0]["error"], "Invalid data found when processing input") << events[0].dump();
  EXPECT_FALSE(fs::exists(out() / "garbage_transcoded.mp4"));
}

}  // namespace
}  // namespace velmora::transcode
