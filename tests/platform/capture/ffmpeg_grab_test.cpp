#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/capture/ffmpeg_grab.h"

namespace velmora::capture {
namespace {

using Args = std::vector<std::string>;

// Two monitors side by side, the second one smaller and lower.
const std::vector<MonitorInfo> kMonitors = {
    {.handle = 11, .x = 0, .y = 0, .width = 1920, .height = 1080},
    {.handle = 12, .x = 1920, .y = 200, .width = 1280, .height = 720},
};

Args sender_args(const std::string& source) {
  return {"-loglevel",
          "info",
          "-f",
          "lavfi",
          "-i",
          source,
          "-vf",
          "hwdownload,format=bgra,setpts=PTS-STARTPTS,fps=25,scale=1280:720",
          "-c:v",
          "libx264",
          "rtsp://127.0.0.1:8554/live/test"};
}

Args grabbed(const std::string& rate, const std::string& size, const std::string& origin) {
  return {"-loglevel",
          "info",
          "-f",
          "x11grab",
          "-framerate",
          rate,
          "-draw_mouse",
          "1",
          "-video_size",
          size,
          "-i",
          origin,
          "-vf",
          "format=bgra,setpts=PTS-STARTPTS,fps=25,scale=1280:720",
          "-c:v",
          "libx264",
          "rtsp://127.0.0.1:8554/live/test"};
}

TEST(FfmpegGrab, DesktopDuplicationBecomesAnX11GrabOfTheSameRegion) {
  struct Case {
    const char* name;
    std::string source;
    Args expected;
  };

  const std::vector<Case> cases = {
      {"whole first monitor",
       "ddagrab=output_idx=0:framerate=25:draw_mouse=1:output_fmt=bgra:dup_frames=1",
       grabbed("25", "1920x1080", ":7+0,0")},
      {"second monitor, offsets inside it",
       "ddagrab=output_idx=1:framerate=30:draw_mouse=1:output_fmt=bgra:dup_frames=1:offset_x=100:"
       "offset_y=50",
       grabbed("30", "1180x670", ":7+2020,250")},
      {"region inside the monitor",
       "ddagrab=output_idx=1:framerate=30:draw_mouse=1:output_fmt=bgra:dup_frames=1:offset_x=0:"
       "offset_y=20:video_size=800x600",
       grabbed("30", "800x600", ":7+1920,220")},
      {"region cut at the monitor's edge",
       "ddagrab=output_idx=0:framerate=60:draw_mouse=1:output_fmt=bgra:dup_frames=1:offset_x=1800:"
       "offset_y=0:video_size=800x600",
       grabbed("60", "120x600", ":7+1800,0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = ddagrab_to_x11grab(sender_args(c.source), kMonitors, ":7");
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(*args, c.expected);
  }
}

TEST(FfmpegGrab, MonitorsThatDoNotHoldTheSourceFail) {
  auto missing = ddagrab_to_x11grab(sender_args("ddagrab=output_idx=2:framerate=30:draw_mouse=1"),
                                    kMonitors, ":7");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "ddagrab output_idx=2 names no monitor (2 listed)");
  auto outside = ddagrab_to_x11grab(
      sender_args("ddagrab=output_idx=1:framerate=30:offset_x=1280:offset_y=0"), kMonitors, ":7");
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().find("outside monitor 1"), std::string::npos) << outside.error();
  EXPECT_FALSE(ddagrab_to_x11grab(sender_args("ddagrab=output_idx=0"), {}, ":7"));
}

TEST(FfmpegGrab, ListsWithoutDesktopDuplicationStayAsTheyAre) {
  const Args other = {"-f", "lavfi", "-i", "testsrc=size=320x240", "-vf", "hwdownload,format=nv12"};
  auto args = ddagrab_to_x11grab(other, kMonitors, ":7");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, other);
}

}  // namespace
}  // namespace velmora::capture
