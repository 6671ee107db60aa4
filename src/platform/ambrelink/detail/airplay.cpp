// uxplay under the AirPlay instance. Its run thread owns the child from spawn to reap: the child
// gets SIGKILL when that thread ends, so nothing of it outlives us, a crash of ours included.
#include "platform/ambrelink/detail/airplay.h"

#include <chrono>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "base/process.h"
#include "platform/ambrelink/detail/h264.h"
#include "platform/ambrelink/detail/instance.h"

namespace ambrelink {

namespace base = velmora::base;

namespace {

constexpr std::int32_t kVideoTrack = 1;
constexpr std::int32_t kAudioTrack = 2;
constexpr std::int32_t kCodecVideo = 1;
constexpr std::int32_t kCodecAac = 3;
// Sound frames come in bursts from the pipe; each follows on from the last, unless that runs
// this far ahead of when they arrive.
constexpr std::int64_t kAudioLeadLimitUs = 1'000'000;
constexpr auto kStopGrace = std::chrono::milliseconds(2000);
// How often a child that closed its output is checked for its end.
constexpr int kExitPollMs = 250;

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string exit_text(const base::ExitStatus& status) {
  return status.code ? "退出码 " + std::to_string(*status.code)
                     : "信号 " + std::to_string(status.signal);
}

// Cuts complete lines off `buffer`; a line longer than 4 KiB is cut there.
template <typename Each>
void take_lines(std::string& buffer, Each&& each) {
  std::size_t begin = 0;
  for (std::size_t end = buffer.find('\n'); end != std::string::npos;
       end = buffer.find('\n', begin)) {
    std::string_view line(buffer.data() + begin, end - begin);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    each(line);
    begin = end + 1;
  }
  buffer.erase(0, begin);
  if (buffer.size() > 4096) {
    each(std::string_view(buffer));
    buffer.clear();
  }
}

// Reads what `fd` has; false at its end or on an error other than "nothing now".
bool read_some(int fd, std::string& into) {
  char chunk[65536];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n > 0) {
    into.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

}  // namespace

AirPlayEngine::AirPlayEngine(Instance& instance, std::vector<std::string> argv)
    : instance_(instance), argv_(std::move(argv)) {
}

std::expected<std::unique_ptr<AirPlayEngine>, std::string> AirPlayEngine::start(
    Instance& instance, std::vector<std::string> program, uxplay::Settings settings) {
  int video[2] = {-1, -1};
  if (::pipe2(video, O_CLOEXEC) != 0) {
    return std::unexpected(std::string("uxplay: 无法创建画面管道"));
  }
  int audio[2] = {-1, -1};
  if (::pipe2(audio, O_CLOEXEC) != 0) {
    ::close(video[0]);
    ::close(video[1]);
    return std::unexpected(std::string("uxplay: 无法创建声音管道"));
  }
  settings.video_fd = video[1];
  settings.audio_fd = audio[1];
  // Into a pipe uxplay's output would come in blocks; its lines are wanted as they are written.
  std::vector<std::string> argv;
  if (uxplay::find_program("stdbuf", ::getenv("PATH"))) {
    argv = {"stdbuf", "-oL", "-eL"};
  }
  for (std::string& a : program) {
    argv.push_back(std::move(a));
  }
  for (std::string& a : uxplay::arguments(settings)) {
    argv.push_back(std::move(a));
  }
  std::unique_ptr<AirPlayEngine> engine(new AirPlayEngine(instance, std::move(argv)));
  engine->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  engine->video_fd_ = video[0];
  engine->audio_fd_ = audio[0];
  ::fcntl(video[0], F_SETFL, O_NONBLOCK);
  ::fcntl(audio[0], F_SETFL, O_NONBLOCK);
  if (engine->wake_fd_ < 0) {
    ::close(video[1]);
    ::close(audio[1]);
    return std::unexpected(std::string("uxplay: 无法创建停止信号"));
  }
  engine->thread_ = std::thread([raw = engine.get(), video_end = video[1], audio_end = audio[1]] {
    raw->run(video_end, audio_end);
  });
  std::unique_lock lock(engine->start_mutex_);
  engine->started_.wait(lock, [&] { return engine->start_answered_; });
  if (!engine->start_error_.empty()) {
    std::string error = engine->start_error_;
    lock.unlock();
    engine.reset();
    return std::unexpected(std::move(error));
  }
  return engine;
}

AirPlayEngine::~AirPlayEngine() {
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) {
    thread_.join();
  }
  for (int fd : {wake_fd_, video_fd_, audio_fd_}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

void AirPlayEngine::run(int video_write_end, int audio_write_end) {
  base::ProcessSpec launch;
  launch.argv = argv_;
  launch.stdout_mode = base::Stdio::capture;
  launch.stderr_mode = base::Stdio::capture;
  launch.parent_death_signal = SIGKILL;
  launch.kept_fds = {video_write_end, audio_write_end};
  // Only the child keeps the write ends: our copies close right after the spawn.
  ::fcntl(video_write_end, F_SETFD, 0);
  ::fcntl(audio_write_end, F_SETFD, 0);
  auto child = base::Process::spawn(launch);
  ::close(video_write_end);
  ::close(audio_write_end);
  {
    std::lock_guard lock(start_mutex_);
    start_answered_ = true;
    if (!child) {
      start_error_ = child.error();
    }
  }
  started_.notify_all();
  if (!child) {
    return;
  }
  child_pid_ = child->pid();
  int out = child->release_stdout();
  int err = child->release_stderr();
  std::string out_text;
  std::string err_text;
  std::string media;
  bool stopped = false;
  std::optional<base::ExitStatus> ended;
  while (!stopped && !ended) {
    pollfd fds[5] = {{wake_fd_, POLLIN, 0},
                     {out, POLLIN, 0},
                     {err, POLLIN, 0},
                     {video_fd_, POLLIN, 0},
                     {audio_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 5, kExitPollMs);
    if (ready < 0 && errno != EINTR) {
      break;
    }
    stopped = (fds[0].revents & POLLIN) != 0;
    for (auto [index, fd, text] :
         {std::tuple{1, &out, &out_text}, std::tuple{2, &err, &err_text}}) {
      if (*fd >= 0 && fds[index].revents != 0) {
        if (!read_some(*fd, *text)) {
          ::close(*fd);
          *fd = -1;
          text->push_back('\n');
        }
        take_lines(*text, [this](std::string_view line) { handle_line(line); });
      }
    }
    for (auto [index, fd, handle] : {std::tuple{3, &video_fd_, &AirPlayEngine::handle_video},
                                     std::tuple{4, &audio_fd_, &AirPlayEngine::handle_audio}}) {
      if (*fd >= 0 && fds[index].revents != 0) {
        media.clear();
        if (read_some(*fd, media)) {
          (this->*handle)(media);
        } else {
          ::close(*fd);
          *fd = -1;
        }
      }
    }
    if (ready == 0 || (out < 0 && err < 0)) {
      if (auto status = child->try_wait(); !status || *status) {
        ended = status ? **status : base::ExitStatus{};
      }
    }
  }
  end_session();
  for (int fd : {out, err}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  if (!ended) {
    child->stop(kStopGrace);
    child_pid_ = 0;
    return;
  }
  child_pid_ = 0;
  std::string error = "uxplay 已退出（" + exit_text(*ended) + "）";
  if (!last_failure_.empty()) {
    error += ": " + last_failure_;
  }
  instance_.report_state(ReceiverState::failed, error);
}

void AirPlayEngine::handle_line(std::string_view line) {
  switch (uxplay::classify_line(line)) {
  case uxplay::LineKind::serving:
    instance_.report_state(ReceiverState::running, {});
    break;
  case uxplay::LineKind::client_opened:
    ++clients_;
    break;
  case uxplay::LineKind::client_closed:
    clients_ = clients_ > 0 ? clients_ - 1 : 0;
    if (clients_ == 0) {
      end_session();
    }
    break;
  case uxplay::LineKind::failure:
    last_failure_.assign(line);
    break;
  case uxplay::LineKind::other:
    break;
  }
}

void AirPlayEngine::handle_video(std::string_view bytes) {
  for (const std::string& unit : cutter_.feed(bytes)) {
    if (!announce(Track{kVideoTrack, kCodecVideo, 0, 0, std::nullopt})) {
      continue;
    }
    if (auto size = h264::picture_size(unit)) {
      VideoMetrics metrics;
      metrics.width = size->first;
      metrics.height = size->second;
      metrics.validity = 1;
      instance_.set_video_metrics(metrics);
    }
    push_sample(kVideoTrack, now_us() - session_began_us_, unit);
  }
}

void AirPlayEngine::handle_audio(std::string_view bytes) {
  for (const uxplay::AacFrame& frame : adts_.feed(bytes)) {
    const Track track{kAudioTrack, kCodecAac, static_cast<std::int32_t>(frame.format.sample_rate),
                      static_cast<std::int32_t>(frame.format.channels), frame.format.config};
    if (!announce(track)) {
      continue;
    }
    const std::int64_t arrived = now_us() - session_began_us_;
    std::int64_t at = arrived;
    if (audio_next_us_ > arrived && audio_next_us_ - arrived <= kAudioLeadLimitUs) {
      at = audio_next_us_;
    }
    audio_next_us_ = at + frame.duration_us;
    push_sample(kAudioTrack, at, frame.payload);
  }
}

bool AirPlayEngine::announce(const Track& track) {
  if (session_token_ != 0 && instance_.playback().token != session_token_) {
    // The program ended the session (another cast took over): the sender's media is dropped
    // until its connection goes.
    session_token_ = 0;
    session_refused_ = true;
  }
  if (session_refused_) {
    return false;
  }
  const bool audio = track.id == kAudioTrack;
  const uxplay::AacFormat format{track.codec_config.value_or(""),
                                 static_cast<std::uint32_t>(track.sample_rate),
                                 static_cast<std::uint32_t>(track.channels)};
  const bool known = audio ? audio_announced_ == format : video_announced_;
  if (session_token_ != 0 && known) {
    return true;
  }
  Command command;
  command.tracks.push_back(track);
  if (session_token_ == 0) {
    command.kind = records::CommandKind::open_realtime;
    command.token = instance_.next_token();
    if (instance_.run_command(command) != 0) {
      session_refused_ = true;
      return false;
    }
    session_token_ = command.token;
    session_began_us_ = now_us();
  } else {
    command.kind = records::CommandKind::update_tracks;
    command.token = session_token_;
    instance_.run_command(command);
  }
  if (audio) {
    audio_announced_ = format;
  } else {
    video_announced_ = true;
  }
  return true;
}

void AirPlayEngine::push_sample(std::int32_t track,
                                std::int64_t timestamp_us,
                                std::string_view bytes) {
  const Callbacks* callbacks =
      instance_.config().callbacks ? &*instance_.config().callbacks : nullptr;
  if (callbacks == nullptr || callbacks->media_sample == nullptr) {
    return;
  }
  alignas(8) unsigned char sample[records::sample::kRecordSize] = {};
  records::write<std::uint32_t>(sample, records::kSize, records::sample::kRecordSize);
  records::write<std::uint32_t>(sample, records::kVersion, 1);
  records::write<std::int32_t>(sample, records::sample::kTrack, track);
  records::write<std::int64_t>(sample, records::sample::kTimestamp, timestamp_us);
  records::write<const void*>(sample, records::sample::kData, bytes.data());
  records::write<std::uint32_t>(sample, records::sample::kLength,
                                static_cast<std::uint32_t>(bytes.size()));
  callbacks->media_sample(callbacks->context, sample);
}

void AirPlayEngine::end_session() {
  cutter_.reset();
  adts_.reset();
  video_announced_ = false;
  audio_announced_.reset();
  audio_next_us_ = -1;
  session_refused_ = false;
  const std::uint64_t token = std::exchange(session_token_, 0);
  if (token == 0 || instance_.playback().token != token) {
    return;
  }
  Command stop;
  stop.kind = records::CommandKind::stop;
  stop.token = token;
  instance_.run_command(stop);
  instance_.set_video_metrics(VideoMetrics{});
}

}  // namespace ambrelink
