// The AirPlay instance's engine: Debian's uxplay as a child program. One thread starts it (so the
// child dies with that thread), reads its output lines into the instance's state and turns the
// picture and sound it writes on two pipes into a realtime mirroring session, sample by sample.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ambrelink/detail/uxplay.h"

namespace ambrelink {

class Instance;
struct Track;

class AirPlayEngine {
public:
  // Starts `program` (argv[0] and any arguments before uxplay's own) with the arguments built
  // from `settings`; answers once the child runs or could not be started. The instance must
  // outlive the engine.
  static std::expected<std::unique_ptr<AirPlayEngine>, std::string>
  start(Instance& instance, std::vector<std::string> program, uxplay::Settings settings);
  // Ends the child (its whole group) and reaps it, then joins the thread.
  ~AirPlayEngine();
  AirPlayEngine(const AirPlayEngine&) = delete;
  AirPlayEngine& operator=(const AirPlayEngine&) = delete;

  // The child's process id while it runs, else 0.
  int child_pid() const { return child_pid_.load(); }

private:
  AirPlayEngine(Instance& instance, std::vector<std::string> argv);
  void run(int video_write_end, int audio_write_end);
  void handle_line(std::string_view line);
  void handle_video(std::string_view bytes);
  void handle_audio(std::string_view bytes);
  // Opens the session with `track` on the first sample of any track, or announces a track the
  // open session has not seen (again when its format changes); false while samples are refused.
  bool announce(const Track& track);
  void push_sample(std::int32_t track, std::int64_t timestamp_us, std::string_view bytes);
  void end_session();

  Instance& instance_;
  const std::vector<std::string> argv_;
  int wake_fd_ = -1;  // eventfd: the destructor's stop
  int video_fd_ = -1;
  int audio_fd_ = -1;
  std::atomic<int> child_pid_{0};

  std::mutex start_mutex_;
  std::condition_variable started_;
  bool start_answered_ = false;
  std::string start_error_;

  // Run-thread only.
  uxplay::AccessUnitCutter cutter_;
  uxplay::AdtsCutter adts_;
  bool video_announced_ = false;
  std::optional<uxplay::AacFormat> audio_announced_;
  std::int64_t audio_next_us_ = -1;  // where the next sound frame follows on
  int clients_ = 0;
  std::uint64_t session_token_ = 0;
  bool session_refused_ = false;
  std::int64_t session_began_us_ = 0;
  std::string last_failure_;
  std::thread thread_;
};

}  // namespace ambrelink
