// The argument lists through start_transcode_task, against the recording stand-in of ffmpeg
// in the child-program folder: this test's copy of the harness has it beside itself.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "fakes/temp_folder.h"
#include "harness/harness_copy.h"
#include "tests/local_servers/transcode/transcode_harness_util.h"

namespace velmora::transcode {
namespace {

namespace fs = std::filesystem;
using namespace testing;

const std::vector<std::string> kNoFlags;

// The harness at VELMORA_HARNESS_PATH with the stand-in beside it.
void place_harness_beside_fake_ffmpeg() {
  harness::testing::place_harness_beside(VELMORA_HARNESS_PATH, VELMORA_REAL_HARNESS_PATH,
                                         VELMORA_FAKE_FFMPEG, "ffmpeg");
}

// Hardware encoders count as unusable, so the lists do not depend on this machine's adapters.
TEST(TranscodeFakeFfmpeg, ArgumentListsThroughTheCommand) {
  place_harness_beside_fake_ffmpeg();
  velmora::testing::TempFolder folder;
  const fs::path out = folder.path() / "out";
  fs::create_directories(out);
  const fs::path runs = folder.path() / "runs.jsonl";
  ::setenv("FAKE_FFMPEG_LOG", runs.c_str(), 1);
  ::setenv("FAKE_FFMPEG_BROKEN", "h264_nvenc,h264_amf,h264_qsv", 1);
  Harness harness(kNoFlags);

  const fs::path input = folder.write("in/my.clip.mov", "x");
  const std::string in = input.string();
  const std::string tone = "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
                           "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,"
                           "format=yuv420p";
  const std::string scale = "scale='trunc(min(iw,1920)/2)*2':'trunc(min(ih,1080)/2)*2'";
  const std::vector<std::string> audio = {"-c:a", "aac", "-profile:a", "aac_low", "-b:a",
                                          "128k", "-ar", "44100",      "-ac",     "2"};
  auto full = [&](const std::string& format, std::vector<std::string> filters,
                  std::vector<std::string> movflags) {
    std::vector<std::string> args = {"-y", "-hwaccel", "auto", "-i", in, "-c:v", "libx264"};
    args.insert(args.end(), audio.begin(), audio.end());
    args.insert(args.end(), filters.begin(), filters.end());
    args.insert(args.end(), {"-r", "30", "-crf", "23", "-preset", "medium"});
    args.insert(args.end(), movflags.begin(), movflags.end());
    args.insert(args.end(), {"-profile:v", "main", "-pix_fmt", "yuv420p"});
    args.push_back((out / ("my.clip_transcoded." + format)).string());
    return args;
  };

  struct Case {
    std::string format, resolution;
    bool hdr;
    std::vector<std::string> expected;
  } cases[] = {
      {"mp4", "1080p", true, full("mp4", {"-vf", tone + "," + scale}, {"-movflags", "+faststart"})},
      {"mov", "original", false, full("mov", {}, {"-movflags", "+faststart"})},
      {"mkv", "original", true, full("mkv", {"-vf", tone}, {})},
      {"avi",
       "1080p",
       false,
       {"-y", "-hwaccel", "auto", "-i", in, "-vf", scale, "-r", "30",
        (out / "my.clip_transcoded.avi").string()}},
      {"MP4",
       "original",
       false,
       {"-y", "-hwaccel", "auto", "-i", in, "-r", "30", (out / "my.clip_transcoded.MP4").string()}},
  };

  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "a" + std::to_string(n++);
    auto answer =
        harness.call("start_transcode_task",
                     {{"id", id}, {"options", options(input, out, c.format, c.resolution, c.hdr)}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    auto events = events_until_final(harness, id);
    ASSERT_EQ(events.size(), 3u)
        << c.format << " "
        << (events.empty() ? ""
                           : events.back().dump());  // 25, 99 ("time=N/A" gives none), completed
    EXPECT_EQ(events[0]["progress"], 25);
    EXPECT_EQ(events[1]["progress"], 99);
    EXPECT_EQ(events[2]["status"], "completed");
    std::ifstream log(runs);
    std::string line, last;
    while (std::getline(log, line)) {
      if (line.starts_with("[\"-y\"")) {
        last = line;
      }
    }
    auto args = json::parse(last);
    ASSERT_TRUE(args.has_value()) << last;
    EXPECT_EQ(args->get<std::vector<std::string>>(), c.expected) << c.format << " " << c.resolution;
  }
  ::unsetenv("FAKE_FFMPEG_BROKEN");
}

}  // namespace
}  // namespace velmora::transcode
