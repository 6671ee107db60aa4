// Samples carry microsecond timestamps, which the program turns into milliseconds.
#include "platform/ambrelink/detail/replay.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include "platform/ambrelink/detail/h264.h"
#include "platform/ambrelink/detail/instance.h"

namespace ambrelink {

std::expected<std::unique_ptr<Replay>, std::string> Replay::start(Instance& instance,
                                                                  ReplayOptions options) {
  if (options.fps <= 0.0 || options.fps > 1000.0) {
    return std::unexpected(std::string("fps out of range"));
  }
  std::ifstream file(options.path, std::ios::binary);
  if (!file) {
    return std::unexpected("cannot open " + options.path);
  }
  std::string stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::unique_ptr<Replay> replay(new Replay(instance, std::move(options)));
  replay->units_ = h264::split_access_units(stream);
  if (replay->units_.empty()) {
    return std::unexpected(std::string("no H.264 access units in the fixture"));
  }
  auto size = h264::picture_size(stream);
  Command open;
  open.kind = records::CommandKind::open_realtime;
  open.token = instance.next_token();
  open.tracks.push_back(Track{replay->options_.track_id, 1, 0, 0, std::nullopt});
  std::int32_t code = instance.run_command(open);
  {
    std::lock_guard lock(replay->mutex_);
    replay->status_.token = open.token;
    replay->status_.open_code = code;
    replay->status_.frames_total = replay->units_.size();
    if (size) {
      replay->status_.width = size->first;
      replay->status_.height = size->second;
    }
  }
  if (code != 0) {
    return std::unexpected("OPEN_REALTIME answered " + std::to_string(code));
  }
  VideoMetrics metrics;
  if (size) {
    metrics.width = size->first;
    metrics.height = size->second;
    metrics.validity |= 1;
  }
  metrics.fps = replay->options_.fps;
  metrics.validity |= 4;
  instance.set_video_metrics(metrics);
  replay->status_.running = true;
  replay->thread_ = std::thread([raw = replay.get()] { raw->run(); });
  return replay;
}

Replay::Replay(Instance& instance, ReplayOptions options)
    : instance_(instance), options_(std::move(options)) {
}

Replay::~Replay() {
  stopping_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
}

ReplayStatus Replay::status() const {
  std::vector<double> durations;
  ReplayStatus status;
  {
    std::lock_guard lock(mutex_);
    status = status_;
    durations = callback_us_;
  }
  if (!durations.empty()) {
    std::sort(durations.begin(), durations.end());
    const auto rank = static_cast<std::size_t>(0.99 * static_cast<double>(durations.size() - 1));
    status.callback_p99_us = durations[rank];
    status.callback_max_us = durations.back();
  }
  return status;
}

void Replay::run() {
  using Clock = std::chrono::steady_clock;
  const Callbacks* callbacks =
      instance_.config().callbacks ? &*instance_.config().callbacks : nullptr;
  auto began = Clock::now();
  auto period = std::chrono::duration<double>(1.0 / options_.fps);
  callback_us_.reserve(units_.size());
  for (std::size_t i = 0; i < units_.size() && !stopping_; ++i) {
    const auto due = began + std::chrono::duration_cast<Clock::duration>(period * i);
    std::this_thread::sleep_until(due);
    const auto sent = Clock::now();
    alignas(8) unsigned char sample[records::sample::kRecordSize] = {};
    records::write<std::uint32_t>(sample, records::kSize, records::sample::kRecordSize);
    records::write<std::uint32_t>(sample, records::kVersion, 1);
    records::write<std::int32_t>(sample, records::sample::kTrack, options_.track_id);
    records::write<std::int64_t>(sample, records::sample::kTimestamp,
                                 static_cast<std::int64_t>(i * 1'000'000.0 / options_.fps));
    records::write<const void*>(sample, records::sample::kData, units_[i].data());
    records::write<std::uint32_t>(sample, records::sample::kLength,
                                  static_cast<std::uint32_t>(units_[i].size()));
    std::int32_t code = callbacks != nullptr && callbacks->media_sample != nullptr
                            ? callbacks->media_sample(callbacks->context, sample)
                            : -1;
    const auto answered = Clock::now();
    double elapsed = std::chrono::duration<double>(answered - began).count();
    std::lock_guard lock(mutex_);
    callback_us_.push_back(std::chrono::duration<double, std::micro>(answered - sent).count());
    if (sent - due >= period) {
      ++status_.frames_late;
    }
    status_.last_code = code;
    ++status_.frames_sent;
    if (code != 0) {
      ++status_.frames_refused;
    }
    if (elapsed > 0.0 && i > 0) {
      status_.measured_fps = static_cast<double>(i) / elapsed;
    }
  }
  std::uint64_t token = 0;
  {
    std::lock_guard lock(mutex_);
    status_.running = false;
    token = status_.token;
  }
  if (options_.stop_at_end && !stopping_ && instance_.playback().token == token) {
    Command stop;
    stop.kind = records::CommandKind::stop;
    stop.token = token;
    instance_.run_command(stop);
  }
}

}  // namespace ambrelink
