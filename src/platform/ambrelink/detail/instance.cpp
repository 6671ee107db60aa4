// The instance's life and its side of the callbacks. The poll thread asks for a report every
// 500 ms while a playback runs; commands may come from any thread at once.
#include "platform/ambrelink/detail/instance.h"

#include <unistd.h>

#include "platform/ambrelink/detail/airplay.h"
#include "platform/ambrelink/detail/library_state.h"
#include "platform/ambrelink/detail/renderer.h"
#include "platform/ambrelink/detail/replay.h"

namespace ambrelink {

namespace {

constexpr auto kReportPeriod = std::chrono::milliseconds(500);
constexpr auto kResultPoll = std::chrono::milliseconds(20);
constexpr auto kResultWait = std::chrono::seconds(10);
constexpr char kAirPlayUnavailable[] = "AirPlay 接收在此版本不可用";

// The command record and the track records it points at, alive for one callback.
struct CommandRecord {
  alignas(8) unsigned char bytes[records::command::kRecordSize] = {};
  std::vector<unsigned char> tracks;
};

void lay_out(CommandRecord& out, const Command& command, std::uint64_t operation_id) {
  using namespace records;
  void* record = out.bytes;
  write<std::uint32_t>(record, kSize, command::kRecordSize);
  write<std::uint32_t>(record, kVersion, 1);
  write<std::uint64_t>(record, command::kOperationId, operation_id);
  write<std::uint64_t>(record, command::kToken, command.token);
  write<std::int32_t>(record, command::kKind, static_cast<std::int32_t>(command.kind));
  write<std::uint64_t>(record, command::kSeek, command.seek_ms);
  write<double>(record, command::kVolume, command.volume);
  write<std::int32_t>(record, command::kMute, command.mute ? 1 : 0);
  out.tracks.assign(command.tracks.size() * track::kRecordSize, 0);
  for (std::size_t i = 0; i < command.tracks.size(); ++i) {
    const Track& t = command.tracks[i];
    void* at = out.tracks.data() + i * track::kRecordSize;
    write<std::int32_t>(at, track::kId, t.id);
    write<std::int32_t>(at, track::kCodec, t.codec);
    write<std::int32_t>(at, track::kSampleRate, t.sample_rate);
    write<std::int32_t>(at, track::kChannels, t.channels);
    write<const void*>(at, track::kConfig, t.codec_config ? t.codec_config->data() : nullptr);
    write<std::uint32_t>(at, track::kConfigLength,
                         t.codec_config ? static_cast<std::uint32_t>(t.codec_config->size()) : 0);
  }
  write<std::uint32_t>(record, command::kTrackCount,
                       static_cast<std::uint32_t>(command.tracks.size()));
  write<const void*>(record, command::kTracks, out.tracks.empty() ? nullptr : out.tracks.data());
  write<const void*>(record, command::kUrl, command.url ? command.url->data() : nullptr);
  write<std::uint32_t>(record, command::kUrlLength,
                       command.url ? static_cast<std::uint32_t>(command.url->size()) : 0);
}

}  // namespace

Instance::Instance(InstanceConfig config) : config_(std::move(config)) {
}

Instance::~Instance() {
  stop_workers();
}

std::int32_t Instance::start() {
  std::lock_guard life(lifecycle_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (state_ == ReceiverState::running || state_ == ReceiverState::starting) {
      return 0;
    }
    state_ = ReceiverState::starting;
    error_.clear();
    stopping_ = false;
    last_token_ = 0;
    playback_ = Playback{};
  }
  if (!is_dlna()) {
    return start_airplay();
  }
  auto renderer = Renderer::start(*this);
  if (!renderer) {
    std::lock_guard lock(mutex_);
    state_ = ReceiverState::failed;
    error_ = renderer.error();
    return kListenFailed;
  }
  renderer_ = std::move(*renderer);
  set_observer(renderer_.get());
  poller_ = std::thread([this] { poll_loop(); });
  std::lock_guard lock(mutex_);
  state_ = ReceiverState::running;
  return 0;
}

std::int32_t Instance::start_airplay() {
  // The engine of a run whose child ended: its thread has finished; joined here, under no lock
  // its thread could still want.
  airplay_.reset();
  std::vector<std::string> program;
  {
    LibraryState& state = library_state();
    std::lock_guard lock(state.mutex);
    program = state.airplay_program;
  }
  if (program.empty() || !uxplay::find_program(program.front(), ::getenv("PATH"))) {
    // Without its engine every call still works; nothing is announced.
    std::lock_guard lock(mutex_);
    state_ = ReceiverState::failed;
    error_ = kAirPlayUnavailable;
    airplay_unavailable_ = true;
    return 0;
  }
  uxplay::Settings settings;
  settings.name = config_.name;
  settings.width = config_.width;
  settings.height = config_.height;
  settings.frame_rate = config_.frame_rate;
  auto engine = AirPlayEngine::start(*this, std::move(program), std::move(settings));
  std::lock_guard lock(mutex_);
  airplay_unavailable_ = false;
  if (!engine) {
    // The DLNA instance keeps serving; the status tells why AirPlay does not.
    state_ = ReceiverState::failed;
    error_ = engine.error();
    return 0;
  }
  airplay_ = std::move(*engine);
  return 0;
}

void Instance::report_state(ReceiverState state, std::string error) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || state_ == ReceiverState::failed) {
      return;
    }
    state_ = state;
    error_ = std::move(error);
  }
  changed_.notify_all();
}

int Instance::airplay_child_pid() const {
  std::lock_guard life(lifecycle_mutex_);
  return airplay_ ? airplay_->child_pid() : 0;
}

void Instance::stop_workers() {
  std::lock_guard life(lifecycle_mutex_);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Ends uxplay and its session before anything the session reports into goes.
  airplay_.reset();
  // The replay first: its thread reports into the renderer through the observer.
  replay_.reset();
  if (poller_.joinable()) {
    poller_.join();
  }
  set_observer(nullptr);
  if (renderer_) {
    renderer_->stop();
    renderer_.reset();
  }
}

std::int32_t Instance::request_stop() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != ReceiverState::failed) {
      state_ = ReceiverState::stopping;
    }
  }
  stop_workers();
  {
    std::lock_guard lock(mutex_);
    if (!airplay_unavailable_) {
      state_ = ReceiverState::idle;
      if (!is_dlna()) {
        error_.clear();  // the ended child's text belongs to the run that is over
      }
    }
    stopping_ = true;
  }
  changed_.notify_all();
  return 0;
}

std::int32_t Instance::wait_stopped(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  bool stopped = changed_.wait_for(lock, timeout, [this] {
    return stopping_ && state_ != ReceiverState::stopping && state_ != ReceiverState::running;
  });
  return stopped ? 0 : kTimedOut;
}

ReceiverState Instance::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::uint16_t Instance::served_port() const {
  std::lock_guard life(lifecycle_mutex_);
  return renderer_ ? renderer_->port() : 0;
}

std::string Instance::segment() const {
  std::lock_guard life(lifecycle_mutex_);
  return renderer_ ? renderer_->segment() : std::string();
}

std::string Instance::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

Playback Instance::playback() const {
  std::lock_guard lock(mutex_);
  return playback_;
}

VideoMetrics Instance::video_metrics() const {
  std::lock_guard lock(mutex_);
  return metrics_;
}

void Instance::set_video_metrics(const VideoMetrics& metrics) {
  std::lock_guard lock(mutex_);
  metrics_ = metrics;
}

std::optional<std::pair<std::uint64_t, std::string>>
Instance::metadata_after(std::uint64_t revision) const {
  std::lock_guard lock(mutex_);
  if (metadata_revision_ == 0 || revision >= metadata_revision_) {
    return std::nullopt;
  }
  return std::pair{metadata_revision_, metadata_};
}

void Instance::publish_metadata(std::string json) {
  std::lock_guard lock(mutex_);
  metadata_ = std::move(json);
  ++metadata_revision_;
}

std::uint64_t Instance::next_token() {
  std::lock_guard lock(mutex_);
  return ++last_token_;
}

std::uint64_t Instance::next_operation_id() {
  std::lock_guard lock(mutex_);
  return ++last_operation_;
}

std::int32_t Instance::send_command(const Command& command, std::uint64_t operation_id) {
  if (!config_.callbacks || config_.callbacks->command == nullptr) {
    return kBadArgument;
  }
  CommandRecord record;
  lay_out(record, command, operation_id);
  std::int32_t code = config_.callbacks->command(config_.callbacks->context, record.bytes);
  note_command(command, code);
  return code;
}

std::int32_t Instance::run_command(const Command& command) {
  std::uint64_t operation_id = next_operation_id();
  std::int32_t code = send_command(command, operation_id);
  if (code != 1 || config_.callbacks->operation_result == nullptr) {
    if (code == 0) {
      poll_report();  // so state and events follow the command at once, not at the next poll
    }
    return code;
  }
  auto deadline = std::chrono::steady_clock::now() + kResultWait;
  while (code == 1 && std::chrono::steady_clock::now() < deadline) {
    {
      std::unique_lock lock(mutex_);
      // A stop waits for this thread, so it stops waiting for the program too.
      if (changed_.wait_for(lock, kResultPoll, [this] { return stopping_; })) {
        break;
      }
    }
    code = config_.callbacks->operation_result(config_.callbacks->context, operation_id);
  }
  poll_report();
  return code;
}

void Instance::note_command(const Command& command, std::int32_t code) {
  using records::CommandKind;
  std::lock_guard lock(mutex_);
  ++commands_seen_;
  switch (command.kind) {
  case CommandKind::open_url:
    if (code == 0) {
      playback_ = Playback{};
      playback_.token = command.token;
      playback_.source = 1;
      playback_.controls = 1 | 2 | 4 | 8;
      playback_.state = 1;
      playback_.url = command.url.value_or("");
      playback_.media_kind = command.media_kind;
      playback_.has_video = command.media_kind == 2;
      last_token_ = std::max(last_token_, command.token);
    }
    break;
  case CommandKind::open_realtime:
    if (code == 0 || code == 1) {
      playback_ = Playback{};
      playback_.token = command.token;
      playback_.source = 2;
      playback_.media_kind = 3;
      playback_.has_video = true;
      playback_.controls = 4 | 8;
      playback_.state = 1;
      last_token_ = std::max(last_token_, command.token);
    }
    break;
  case CommandKind::stop:
  case CommandKind::close:
    if (command.token != playback_.token) {
      break;
    }
    if (is_dlna() || (code != 0 && code != 1)) {
      // A stopped renderer keeps its URI, and Play starts it again.
      playback_.state = 7;
    } else {
      // A mirroring session the program stopped is over; its sender is gone, nothing plays.
      playback_ = Playback{};
    }
    break;
  default:
    break;
  }
}

void Instance::set_observer(PlaybackObserver* observer) {
  std::lock_guard lock(mutex_);
  observer_ = observer;
}

void Instance::poll_report() {
  Playback before;
  std::uint64_t commands_before = 0;
  {
    std::lock_guard lock(mutex_);
    before = playback_;
    commands_before = commands_seen_;
  }
  if (before.token == 0 || !config_.callbacks || config_.callbacks->playback_report == nullptr) {
    return;
  }
  alignas(8) unsigned char report[records::report::kRecordSize] = {};
  records::write<std::uint32_t>(report, records::kSize, records::report::kRecordSize);
  records::write<std::uint32_t>(report, records::kVersion, 1);
  std::int32_t code = config_.callbacks->playback_report(config_.callbacks->context, report);
  Playback after;
  PlaybackObserver* observer = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (commands_seen_ != commands_before) {
      return;  // a command went out meanwhile: this report may predate it
    }
    using namespace records;
    if (code == 0 || code == 1) {
      playback_.volume = read<double>(report, report::kVolume);
      playback_.muted = read<std::uint32_t>(report, report::kMuted) != 0;
    }
    if (code == 0) {
      playback_.state = read<std::uint32_t>(report, report::kState);
      playback_.position_ms = read<std::int64_t>(report, report::kPosition);
      playback_.duration_ms = read<std::int64_t>(report, report::kDuration);
      playback_.buffered_ms = read<std::int64_t>(report, report::kBuffered);
    }
    after = playback_;
    observer = observer_;
  }
  if (observer != nullptr) {
    observer->playback_changed(after);
  }
}

void Instance::poll_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    changed_.wait_for(lock, kReportPeriod, [this] { return stopping_; });
    if (stopping_) {
      break;
    }
    lock.unlock();
    poll_report();
    lock.lock();
  }
}

std::int32_t
Instance::control(std::uint64_t token, std::uint32_t action, std::uint64_t seek_ms, double value) {
  using records::CommandKind;
  Playback current = playback();
  if (current.token == 0 || token != current.token) {
    return kWrongToken;
  }
  Command command;
  command.token = token;
  switch (action) {
  case 1:
    command.kind = CommandKind::play;
    break;
  case 2:
    command.kind = CommandKind::pause;
    break;
  case 3:
    command.kind = CommandKind::seek;
    command.seek_ms = seek_ms;
    break;
  case 4:
    command.kind = CommandKind::set_volume;
    command.volume = value;
    break;
  case 5:
    command.kind = CommandKind::set_mute;
    command.mute = value != 0.0;
    break;
  case 6:
    command.kind = CommandKind::stop;
    break;
  default:
    return kBadArgument;
  }
  return run_command(command);
}

std::int32_t Instance::request_end_playback() {
  Playback current = playback();
  if (current.token == 0 || current.state == 7) {
    return 0;
  }
  Command command;
  command.kind = records::CommandKind::stop;
  command.token = current.token;
  std::int32_t code = run_command(command);
  return code == 1 ? 0 : code;
}

void Instance::set_replay(std::unique_ptr<Replay> replay) {
  std::unique_ptr<Replay> old;
  {
    std::lock_guard life(lifecycle_mutex_);
    old = std::move(replay_);
    replay_ = std::move(replay);
  }
}

std::optional<ReplayStatus> Instance::replay_status() const {
  std::lock_guard life(lifecycle_mutex_);
  if (!replay_) {
    return std::nullopt;
  }
  return replay_->status();
}

}  // namespace ambrelink
