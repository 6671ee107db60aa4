// The scripted phone's media sending: access units and AAC frames written on connected video
// and audio sockets, paced as a phone would (frame by frame on the clock) or as fast as the
// connection takes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "scripted_phone/media.h"

namespace velmora::scripted_phone {

struct StreamPlan {
  std::vector<AccessUnit> video;  // sent in turn, from the first again after the last
  std::optional<AacStream> audio;
  double fps = 30.0;
  std::chrono::milliseconds duration{10'000};
  // Off: every frame goes as soon as the one before it is written (benchmarks).
  bool paced = true;
  // Stop after this many video frames, whatever the duration (0: no limit).
  std::uint64_t max_video_frames = 0;
};

struct StreamCounts {
  std::uint64_t video_frames = 0;
  std::uint64_t audio_frames = 0;  // the configuration frame not counted
  std::uint64_t video_bytes = 0;
  bool write_failed = false;
};

// Video pts are frame index × 1e6 / fps; audio pts follow the AAC frame length (1024 samples).
boost::asio::awaitable<StreamCounts> stream_media(boost::asio::ip::tcp::socket& video,
                                                  boost::asio::ip::tcp::socket* audio,
                                                  const StreamPlan& plan);

}  // namespace velmora::scripted_phone
