#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rtsp/ffmpeg_sender/ffmpeg_args.h"

namespace velmora::rtsp {
namespace {

using Args = std::vector<std::string>;

const Args kVideoInput = {"-loglevel",
                          "info",
                          "-nostdin",
                          "-flags",
                          "low_delay",
                          "-fflags",
                          "+nobuffer",
                          "-f",
                          "lavfi",
                          "-i",
                          "ddagrab=output_idx=0:framerate=30:draw_mouse=1:"
                          "output_fmt=bgra:dup_frames=1"};
const Args kVideoEncoding = {
    "-vf",
    "hwdownload,format=bgra,setpts=PTS-STARTPTS,fps=30,scale=1920:1080:force_original_aspect_"
    "ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:black",
    "-c:v",
    "libx264",
    "-preset",
    "veryfast",
    "-tune",
    "zerolatency",
    "-pix_fmt",
    "yuv420p",
    "-b:v",
    "6000k",
    "-maxrate",
    "6000k",
    "-bufsize",
    "6000k",
    "-g",
    "30",
    "-x264-params",
    "bframes=0:scenecut=0:keyint=30:min-keyint=15:ref=1:rc-lookahead=0:sync-lookahead=0:repeat-"
    "headers=1:aud=1"};
const Args kOutput = {"-bsf:v",
                      "dump_extra",
                      "-fps_mode",
                      "cfr",
                      "-flush_packets",
                      "1",
                      "-f",
                      "rtsp",
                      "-rtsp_transport",
                      "udp",
                      "rtsp://127.0.0.1:8554/live/test"};

Args joined(std::initializer_list<Args> parts) {
  Args all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// The value that follows `flag` (the first occurrence), or "<absent>".
std::string after(const Args& args, std::string_view flag) {
  auto found = std::find(args.begin(), args.end(), flag);
  return found == args.end() || found + 1 == args.end() ? "<absent>" : *(found + 1);
}

TEST(FfmpegArgs, EmptyRequestGivesTheWholeListWithAndWithoutAudio) {
  records::MirrorConfig config;
  const std::string url = "rtsp://127.0.0.1:8554/live/test";
  Args silent = build_ffmpeg_rtsp_args(url, config, std::nullopt);
  EXPECT_EQ(silent, joined({kVideoInput, kVideoEncoding, {"-an"}, kOutput}));
  EXPECT_EQ(silent.size(), 43U);

  config.audio_enabled = true;
  Args with_audio = build_ffmpeg_rtsp_args(url, config, 40123);
  const Args audio_input = {"-thread_queue_size",
                            "512",
                            "-f",
                            "f32le",
                            "-ar",
                            "48000",
                            "-ac",
                            "2",
                            "-listen",
                            "1",
                            "-i",
                            "tcp://127.0.0.1:40123",
                            "-map",
                            "0:v:0",
                            "-map",
                            "1:a:0"};
  const Args audio_encoding = {
      "-c:a", "aac", "-ar", "48000", "-b:a",
      "128k", "-ac", "2",   "-af",   "asetpts=PTS-STARTPTS,aresample=async=1"};
  EXPECT_EQ(with_audio,
            joined({kVideoInput, audio_input, kVideoEncoding, audio_encoding, kOutput}));
  EXPECT_EQ(with_audio.size(), 68U);
}

TEST(FfmpegArgs, AudioNeedsBothThePortAndTheRequest) {
  records::MirrorConfig config;
  config.audio_enabled = false;
  EXPECT_EQ(build_ffmpeg_rtsp_args("rtsp://h:1/a", config, 5000).size(), 43U);
  config.audio_enabled = true;
  Args no_port = build_ffmpeg_rtsp_args("rtsp://h:1/a", config, std::nullopt);
  EXPECT_EQ(no_port.size(), 43U);
  EXPECT_NE(std::find(no_port.begin(), no_port.end(), "-an"), no_port.end());
}

struct Case {
  const char* name;
  std::function<void(records::MirrorConfig&)> set;
  std::string url;
  // flag -> expected value after it
  std::vector<std::pair<std::string, std::string>> expect;
};

TEST(FfmpegArgs, DerivedValuesTable) {
  const std::string local = "rtsp://127.0.0.1:8554/live/test";
  const std::vector<Case> cases = {
      {"bitrate 4000k",
       [](auto& c) { c.bitrate = "4000k"; },
       local,
       {{"-b:v", "4000k"}, {"-maxrate", "4000k"}, {"-bufsize", "4000k"}}},
      {"bitrate 4000kk",
       [](auto& c) { c.bitrate = "4000kk"; },
       local,
       {{"-b:v", "4000k"}, {"-maxrate", "4000k"}, {"-bufsize", "4000k"}}},
      {"bitrate 4.5k",
       [](auto& c) { c.bitrate = "4.5k"; },
       local,
       {{"-b:v", "4.5k"}, {"-maxrate", "4.5k"}, {"-bufsize", "6000k"}}},
      {"bitrate empty",
       [](auto& c) { c.bitrate = ""; },
       local,
       {{"-b:v", "k"}, {"-maxrate", "k"}, {"-bufsize", "6000k"}}},
      {"bitrate lone k",
       [](auto& c) { c.bitrate = "k"; },
       local,
       {{"-b:v", "k"}, {"-bufsize", "6000k"}}},
      {"bitrate upper K",
       [](auto& c) { c.bitrate = "4000K"; },
       local,
       {{"-b:v", "4000Kk"}, {"-maxrate", "4000Kk"}, {"-bufsize", "6000k"}}},
      {"bitrate plus sign",
       [](auto& c) { c.bitrate = "+3000k"; },
       local,
       {{"-b:v", "+3000k"}, {"-bufsize", "3000k"}}},
      {"bitrate lone sign", [](auto& c) { c.bitrate = "+"; }, local, {{"-bufsize", "6000k"}}},
      {"bitrate negative", [](auto& c) { c.bitrate = "-5"; }, local, {{"-bufsize", "6000k"}}},
      {"bitrate overflow",
       [](auto& c) { c.bitrate = "4294967296"; },
       local,
       {{"-bufsize", "6000k"}}},
      {"motion 25 fps",
       [](auto& c) {
         c.rtsp_profile = "motion";
         c.framerate = 25;
       },
       local,
       {{"-preset", "ultrafast"},
        {"-g", "12"},
        {"-x264-params", "bframes=0:scenecut=0:keyint=12:min-keyint=6:ref=1:rc-lookahead=0:"
                         "sync-lookahead=0:repeat-headers=1:aud=1"}}},
      {"motion 1 fps",
       [](auto& c) {
         c.rtsp_profile = "motion";
         c.framerate = 1;
       },
       local,
       {{"-g", "1"},
        {"-x264-params", "bframes=0:scenecut=0:keyint=1:min-keyint=1:ref=1:rc-lookahead=0:"
                         "sync-lookahead=0:repeat-headers=1:aud=1"}}},
      {"framerate 0 counts as 1",
       [](auto& c) { c.framerate = 0; },
       local,
       {{"-g", "1"},
        {"-i", "ddagrab=output_idx=0:framerate=1:draw_mouse=1:output_fmt=bgra:dup_frames=1"}}},
      {"negative and positive offsets",
       [](auto& c) {
         c.crop_x = -10;
         c.crop_y = 5;
       },
       local,
       {{"-i", "ddagrab=output_idx=0:framerate=30:draw_mouse=1:output_fmt=bgra:dup_frames=1:"
               "offset_x=0:offset_y=5"}}},
      {"zero offsets",
       [](auto& c) {
         c.crop_x = 0;
         c.crop_y = 0;
       },
       local,
       {{"-i", "ddagrab=output_idx=0:framerate=30:draw_mouse=1:output_fmt=bgra:dup_frames=1"}}},
      {"region and monitor",
       [](auto& c) {
         c.monitor_index = 2;
         c.crop_w = 800;
         c.crop_h = 600;
       },
       local,
       {{"-i", "ddagrab=output_idx=2:framerate=30:draw_mouse=1:output_fmt=bgra:dup_frames=1:"
               "video_size=800x600"}}},
      {"half a region",
       [](auto& c) { c.crop_w = 800; },
       local,
       {{"-i", "ddagrab=output_idx=0:framerate=30:draw_mouse=1:output_fmt=bgra:dup_frames=1"}}},
      {"fill",
       [](auto& c) {
         c.fit_mode = "fill";
         c.width = 1280;
         c.height = 720;
       },
       local,
       {{"-vf", "hwdownload,format=bgra,setpts=PTS-STARTPTS,fps=30,scale=1280:720"}}},
      {"cover",
       [](auto& c) { c.fit_mode = "cover"; },
       local,
       {{"-vf", "hwdownload,format=bgra,setpts=PTS-STARTPTS,fps=30,scale=1920:1080:force_"
                "original_aspect_ratio=increase,crop=1920:1080"}}},
      {"Cover is contain",
       [](auto& c) { c.fit_mode = "Cover"; },
       local,
       {{"-vf", kVideoEncoding[1]}}},
      {"zero size counts as 1",
       [](auto& c) {
         c.fit_mode = "fill";
         c.width = 0;
         c.height = 0;
       },
       local,
       {{"-vf", "hwdownload,format=bgra,setpts=PTS-STARTPTS,fps=30,scale=1:1"}}},
      {"other host keeps port and path",
       [](auto&) {},
       "rtsp://10.1.2.3:9000/live/screen?x=1",
       {{"udp", "rtsp://127.0.0.1:9000/live/screen?x=1"}}},
      {"host without port",
       [](auto&) {},
       "rtsp://example.test/a/b",
       {{"udp", "rtsp://127.0.0.1:8554/a/b"}}},
      {"no path", [](auto&) {}, "rtsp://127.0.0.1:9000", {{"udp", local}}},
      {"upper-case scheme", [](auto&) {}, "RTSP://127.0.0.1:9000/live/x", {{"udp", local}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records::MirrorConfig config;
    c.set(config);
    Args args = build_ffmpeg_rtsp_args(c.url, config, std::nullopt);
    EXPECT_EQ(args.size(), 43U);
    for (const auto& [flag, value] : c.expect) {
      EXPECT_EQ(after(args, flag), value) << flag;
    }
  }
}

TEST(FfmpegArgs, ReservedPortIsFreeForTheNextListener) {
  auto port = reserve_loopback_port();
  ASSERT_TRUE(port.has_value()) << port.error();
  EXPECT_NE(*port, 0);
  // What ffmpeg does next: listen on it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(*port);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(fd, 1), 0);
  ::close(fd);
}

}  // namespace
}  // namespace velmora::rtsp
