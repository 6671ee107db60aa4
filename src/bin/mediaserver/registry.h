// What MediaServer knows about its streams, shared by the RTSP side (which changes it) and the
// HTTP API (which reads copies). Every call takes the one lock briefly; nothing is called under
// it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::mediaserver {

enum class TrackKind { video = 0, audio = 1 };

struct TrackView {
  TrackKind kind = TrackKind::video;
  std::string codec;  // "H264", "AAC", "opus", ...
  int width = 0;      // video only, 0 when unknown
  int height = 0;
};

struct PlayerView {
  std::string identifier;
  std::string peer_ip;
  int peer_port = -1;
  std::string local_ip;
  int local_port = -1;
};

struct StreamView {
  std::string app;
  std::string stream;
  std::vector<TrackView> tracks;
  std::uint64_t total_bytes = 0;
  double bytes_speed = 0;  // bytes per second over the last full second
  std::uint64_t alive_seconds = 0;
  std::vector<PlayerView> players;
};

// "app/stream" split at its first "/"; nothing when either side is empty.
std::optional<std::pair<std::string, std::string>> split_stream_path(const std::string& path);

class StreamRegistry {
public:
  using Clock = std::chrono::steady_clock;

  // A publisher takes `path` at its ANNOUNCE; false when another publisher holds it.
  bool claim(const std::string& path);

  // The publisher's first media: from here on the stream is listed.
  void set_tracks(const std::string& path, std::vector<TrackView> tracks);

  void add_bytes(const std::string& path, std::uint64_t bytes);

  // The publisher left: the stream and its players' entries go.
  void release(const std::string& path);

  bool is_listed(const std::string& path) const;

  // Only a listed stream has players; another SETUP of the same session is the same player.
  void add_player(const std::string& path, PlayerView player);

  // The player of that session, whichever stream it plays.
  void remove_player(const std::string& identifier);

  // Listed streams in path order, or the one of `path`.
  std::vector<StreamView> streams(Clock::time_point now = Clock::now()) const;

private:
  struct Entry {
    std::optional<std::vector<TrackView>> tracks;  // set at the first media
    Clock::time_point listed_at;
    std::uint64_t total_bytes = 0;
    // Bytes counted per whole second since the stream was listed, for the speed.
    std::int64_t window_second = -1;
    std::uint64_t window_bytes = 0;
    std::uint64_t last_second_bytes = 0;
    std::vector<PlayerView> players;
  };

  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace velmora::mediaserver
