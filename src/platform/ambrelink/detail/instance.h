// One receiver instance: its copied configuration, its life (created, running, stopped), the
// program's callbacks and what the library knows of the current playback.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ambrelink/ambrelink.h"
#include "platform/ambrelink/detail/records.h"
#include "platform/ambrelink/detail/replay.h"

namespace ambrelink {

struct Callbacks {
  void* context = nullptr;
  ambrelink_command_callback command = nullptr;
  ambrelink_operation_result_callback operation_result = nullptr;
  ambrelink_cancel_callback cancel = nullptr;
  ambrelink_media_sample_callback media_sample = nullptr;
  ambrelink_playback_report_callback playback_report = nullptr;
};

struct InstanceConfig {
  std::string name;
  std::string identity;
  std::string bind;
  std::uint32_t protocol = 0;
  std::uint16_t port = 0;
  std::string secret;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_rate = 0;
  std::optional<Callbacks> callbacks;
};

// Receiver states as the status record numbers them.
enum class ReceiverState : std::uint32_t {
  idle = 0,
  starting = 1,
  running = 2,
  stopping = 3,
  failed = 4
};

struct Track {
  std::int32_t id = 0;
  std::int32_t codec = 0;
  std::int32_t sample_rate = 0;
  std::int32_t channels = 0;
  std::optional<std::string> codec_config;
};

struct Command {
  records::CommandKind kind = records::CommandKind::stop;
  std::uint64_t token = 0;
  std::uint64_t seek_ms = 0;
  double volume = 0.0;
  bool mute = false;
  std::vector<Track> tracks;
  std::optional<std::string> url;  // none: a null pointer
  std::uint32_t media_kind = 2;    // what an opened URL carries: 1 audio, 2 video
};

struct Playback {
  std::uint64_t token = 0;  // 0: none
  std::uint32_t media_kind = 0;
  std::uint32_t controls = 0;
  std::uint32_t source = 0;  // 1 URL, 2 realtime
  std::uint32_t state = 0;
  bool has_video = false;
  bool muted = false;
  std::int64_t position_ms = -1;
  std::int64_t duration_ms = -1;
  std::int64_t buffered_ms = -1;
  double volume = 1.0;
  std::string url;
};

struct VideoMetrics {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double fps = 0.0;
  std::uint32_t validity = 0;
};

// Receives playback changes seen by the poll; called on the poll thread.
class PlaybackObserver {
public:
  virtual ~PlaybackObserver() = default;
  virtual void playback_changed(const Playback& playback) = 0;
};

class Renderer;
class AirPlayEngine;

class Instance {
public:
  explicit Instance(InstanceConfig config);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  const InstanceConfig& config() const { return config_; }

  bool is_dlna() const { return config_.protocol == AMBRELINK_PROTOCOL_DLNA; }

  // Starts serving; a failure leaves the instance failed and answers the code.
  std::int32_t start();
  std::int32_t request_stop();
  // 0 once stopped, -8 when `timeout` passes first.
  std::int32_t wait_stopped(std::chrono::milliseconds timeout);

  ReceiverState state() const;
  // What the AirPlay engine saw of its child: running once it serves, failed with its text.
  void report_state(ReceiverState state, std::string error);
  // The AirPlay engine's child while it runs, else 0.
  int airplay_child_pid() const;
  // The renderer's port and path segment while it serves; 0 and empty otherwise.
  std::uint16_t served_port() const;
  std::string segment() const;
  std::string error() const;
  Playback playback() const;
  VideoMetrics video_metrics() const;
  void set_video_metrics(const VideoMetrics& metrics);

  // The metadata text after `revision`, with its revision; none when nothing is newer.
  std::optional<std::pair<std::uint64_t, std::string>> metadata_after(std::uint64_t revision) const;
  void publish_metadata(std::string json);

  // A token for a new playback; from 1 after each start.
  std::uint64_t next_token();

  // Sends the command and, while the program answers 1, polls its operation result (up to
  // 10 s). Updates what the library knows of the playback. Any thread.
  std::int32_t run_command(const Command& command);
  // Sends the command once and answers the callback's code as is (test scripts poll).
  std::int32_t send_command(const Command& command, std::uint64_t operation_id);
  std::uint64_t next_operation_id();

  // A control record's action for `token`; -3 for a token that is not the current one.
  std::int32_t
  control(std::uint64_t token, std::uint32_t action, std::uint64_t seek_ms, double value);
  std::int32_t request_end_playback();

  // Asks the program for a report now and keeps it.
  void poll_report();
  void set_observer(PlaybackObserver* observer);

  // Runs `replay` as this instance's realtime session; replaces one that runs.
  void set_replay(std::unique_ptr<Replay> replay);
  // The running or finished replay's status; none without one.
  std::optional<ReplayStatus> replay_status() const;

private:
  std::int32_t start_airplay();
  void note_command(const Command& command, std::int32_t code);
  void poll_loop();
  void stop_workers();

  const InstanceConfig config_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  ReceiverState state_ = ReceiverState::idle;
  std::string error_;
  Playback playback_;
  VideoMetrics metrics_;
  std::uint64_t metadata_revision_ = 0;
  std::string metadata_;
  std::uint64_t last_token_ = 0;
  std::uint64_t last_operation_ = 0;
  std::uint64_t commands_seen_ = 0;
  PlaybackObserver* observer_ = nullptr;
  bool stopping_ = false;

  mutable std::mutex lifecycle_mutex_;  // start and stop, never taken by the poll thread
  std::unique_ptr<Renderer> renderer_;
  std::unique_ptr<AirPlayEngine> airplay_;
  bool airplay_unavailable_ = false;  // no engine program: the instance stays failed
  std::unique_ptr<Replay> replay_;
  std::thread poller_;
};

}  // namespace ambrelink
