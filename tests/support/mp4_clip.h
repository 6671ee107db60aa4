// Test helper: a short H.264 MP4 clip made by gst-launch, the index in front as a phone's gallery
// holds it, and the bytes of a file for a server to hand out.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/process.h"

namespace velmora::testing {

struct Mp4Clip {
  int frames = 900;  // at 30 per second
  int width = 320;
  int height = 240;
  // videotestsrc properties, e.g. {"pattern=solid-color", "foreground-color=0xff20c040"}.
  std::vector<std::string> source;
};

inline bool make_mp4_clip(const std::filesystem::path& path, const Mp4Clip& clip = {}) {
  base::ProcessSpec launch;
  launch.argv = {"gst-launch-1.0", "-q", "videotestsrc",
                 "num-buffers=" + std::to_string(clip.frames)};
  launch.argv.insert(launch.argv.end(), clip.source.begin(), clip.source.end());
  const std::vector<std::string> rest = {"!",
                                         "video/x-raw,width=" + std::to_string(clip.width) +
                                             ",height=" + std::to_string(clip.height) +
                                             ",framerate=30/1",
                                         "!",
                                         "x264enc",
                                         "speed-preset=ultrafast",
                                         "key-int-max=30",
                                         "!",
                                         "h264parse",
                                         "!",
                                         "mp4mux",
                                         "faststart=true",
                                         "!",
                                         "filesink",
                                         "location=" + path.string()};
  launch.argv.insert(launch.argv.end(), rest.begin(), rest.end());
  auto finished = base::run(launch, std::chrono::seconds(60));
  return finished && finished->status.code == 0;
}

inline std::string read_binary_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace velmora::testing
