// What the scripted phone sends in the end-to-end tests, made at test time with gst-launch-1.0
// (Annex-B H.264 with an access-unit delimiter per unit, ADTS AAC), and the reading of the
// phone's report lines.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process.h"

namespace velmora::receiver::testing {

// `argv` with both outputs captured.
inline base::ProcessSpec captured(std::vector<std::string> argv) {
  base::ProcessSpec launch;
  launch.argv = std::move(argv);
  launch.stdout_mode = base::Stdio::capture;
  launch.stderr_mode = base::Stdio::capture;
  return launch;
}

struct PhoneMedia {
  std::string video;
  std::string audio;
};

// 60 frames of 30 fps video of `width`×`height` (a key frame every 30) and 60 AAC frames, in
// `dir`; a failed encoder fails the test.
inline PhoneMedia make_phone_media(const std::string& dir, int width, int height) {
  PhoneMedia made{.video = dir + "/phone.h264", .audio = dir + "/phone.aac"};
  auto video = base::run(
      captured({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=60", "pattern=ball", "!",
                "video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
                    ",framerate=30/1",
                "!", "x264enc", "key-int-max=30", "tune=zerolatency", "speed-preset=ultrafast", "!",
                "video/x-h264,stream-format=byte-stream,alignment=au,profile=baseline", "!",
                "filesink", "location=" + made.video}),
      std::chrono::seconds(60));
  auto audio = base::run(
      captured({"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=60", "!",
                "audio/x-raw,rate=48000,channels=2", "!", "avenc_aac", "!", "aacparse", "!",
                "audio/mpeg,stream-format=adts", "!", "filesink", "location=" + made.audio}),
      std::chrono::seconds(60));
  EXPECT_TRUE(video && video->status.code == 0) << (video ? video->err : video.error());
  EXPECT_TRUE(audio && audio->status.code == 0) << (audio ? audio->err : audio.error());
  return made;
}

// The phone's report: one JSON object per line.
inline std::vector<nlohmann::json> json_lines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    const auto end = out.find('\n', at);
    lines.push_back(nlohmann::json::parse(out.substr(at, end - at)));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

// The first report of `event` (with `text`, when given).
inline const nlohmann::json* find_event(const std::vector<nlohmann::json>& lines,
                                        const std::string& event,
                                        const std::string& text = {}) {
  for (const auto& line : lines) {
    if (line["event"] == event && (text.empty() || line.value("text", "") == text)) {
      return &line;
    }
  }
  return nullptr;
}

}  // namespace velmora::receiver::testing
