// A recorded H.264 stream played into the program as a realtime session: OPEN_REALTIME with one
// video track, then one sample per access unit at the stream's pace on the replay thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ambrelink {

class Instance;

struct ReplayOptions {
  std::string path;  // an H.264 byte stream (Annex B)
  double fps = 30.0;
  std::int32_t track_id = 1;
  bool stop_at_end = true;
};

struct ReplayStatus {
  bool running = false;
  std::uint64_t token = 0;
  std::int32_t open_code = 0;
  std::size_t frames_total = 0;
  std::size_t frames_sent = 0;
  std::size_t frames_refused = 0;
  std::int32_t last_code = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double measured_fps = 0.0;
  // How long the program's media_sample callback took, over the samples sent so far.
  double callback_p99_us = 0.0;
  double callback_max_us = 0.0;
  // Samples sent a whole period or more after their time: the program held the thread up.
  std::size_t frames_late = 0;
};

class Replay {
public:
  // Opens the session (waiting for its result) and starts pushing; the instance must outlive it.
  static std::expected<std::unique_ptr<Replay>, std::string> start(Instance& instance,
                                                                   ReplayOptions options);
  ~Replay();
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  ReplayStatus status() const;

private:
  Replay(Instance& instance, ReplayOptions options);
  void run();

  Instance& instance_;
  const ReplayOptions options_;
  std::vector<std::string> units_;
  mutable std::mutex mutex_;
  ReplayStatus status_;
  std::vector<double> callback_us_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace ambrelink
