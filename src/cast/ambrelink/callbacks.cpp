// The callbacks read the library's records by their offsets, touch one state field at a time and
// leave every slow pipeline change to an operation thread, so that they return at once.
#include "cast/ambrelink/callbacks.h"

#include <algorithm>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include <gst/gst.h>

#include "base/utf8.h"
#include "cast/ambrelink/detail/record_bytes.h"
#include "cast/ambrelink/log.h"
#include "logging/logging.h"
#include "receiver/gstreamer_pipeline/av_sync.h"
#include "receiver/gstreamer_pipeline/presenter.h"

namespace velmora::cast::ambrelink {

namespace {

using detail::get_field;
using detail::get_pointer;
using detail::put_field;

// Command kinds of the command record.
constexpr std::int32_t kOpenUrl = 1;
constexpr std::int32_t kOpenRealtime = 2;
constexpr std::int32_t kUpdateTracks = 3;
constexpr std::int32_t kFlush = 4;
constexpr std::int32_t kPlay = 5;
constexpr std::int32_t kPause = 6;
constexpr std::int32_t kSeek = 7;
constexpr std::int32_t kSetVolume = 8;
constexpr std::int32_t kSetMute = 9;
constexpr std::int32_t kReserved = 10;
constexpr std::int32_t kStop = 11;
constexpr std::int32_t kClose = 12;

constexpr std::size_t kTrackRecordSize = 40;

std::string_view kind_text(CastInstanceKind kind) {
  return records::cast_instance_kind_log_text(kind);
}

std::span<const std::uint8_t> bytes_at(const std::uint8_t* data, std::uint32_t length) {
  if (data == nullptr || length == 0) {
    return {};
  }
  return {data, length};
}

void apply_track_formats(CallbackContext& context, const void* command) {
  const auto count = get_field<std::uint32_t>(command, 52);
  const auto* tracks = get_pointer<std::uint8_t>(command, 56);
  if (tracks == nullptr) {
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* track = tracks + static_cast<std::size_t>(i) * kTrackRecordSize;
    const auto id = get_field<std::int32_t>(track, 0);
    const auto codec = get_field<std::int32_t>(track, 4);
    if (codec != 1 && codec != 3 && codec != 4) {
      backend_log()->warn("[Cast][backend] 不支持的轨道编码 codec={}，忽略", codec);
      continue;
    }
    context.state->set_track(id, codec != 1);
    const auto config =
        bytes_at(get_pointer<std::uint8_t>(track, 24), get_field<std::uint32_t>(track, 32));
    if (config.empty() || codec == 1 || !context.pipeline) {
      continue;
    }
    const auto rate = static_cast<std::uint32_t>(std::max(get_field<std::int32_t>(track, 16), 1));
    const auto channels =
        static_cast<std::uint32_t>(std::max(get_field<std::int32_t>(track, 20), 1));
    if (codec == 3) {
      receiver::configure_aac_audio(*context.pipeline, config, rate, channels);
    } else {
      receiver::configure_alac_audio(*context.pipeline, config, rate, channels);
    }
  }
}

// The body every open and flush shares: the pipelines start, the state says how it went.
std::int32_t
restart_pipelines(CallbackContext& context, CallbackState& state, std::string_view failure_line) {
  auto started =
      context.pipeline
          ? context.pipeline->start_receiver_pipelines()
          : std::expected<void, std::string>(std::unexpected(std::string("no receiver pipeline")));
  if (started) {
    state.set_state(kStatePlaying);
    return kDone;
  }
  backend_log()->error("[Cast][backend] {}{}", failure_line, started.error());
  state.set_state(kStateFailed);
  return kFailed;
}

std::int32_t run_stop_operation(CallbackContext& context, CallbackState& state) {
  // Once the other instance took over, the shared pipeline and player are its playback.
  const auto active = context.preempt->active_instance();
  const bool preempted = active && *active != context.kind;
  bool stopped = true;
  if (!preempted) {
    if (context.pipeline) {
      if (auto done = context.pipeline->stop_receiver_pipelines(); !done) {
        backend_log()->error("[Cast][backend] 停止实时播放器失败: {}", done.error());
        stopped = false;
      }
    }
    if (context.url_player) {
      if (auto done = stop_url_playback(*context.url_player); !done) {
        backend_log()->error("[Cast][backend] 停止 URL 播放器失败: {}", done.error());
        stopped = false;
      }
    }
  }
  state.set_mode(PlaybackMode::none);
  state.set_state(stopped ? kStateStopped : kStateFailed);
  return stopped ? kDone : kFailed;
}

enum class Operation { open, flush, stop };

// The thread keeps its own copies of the shared references, but not of the state that keeps
// the thread: that state joins it before it goes, so it is never released on the thread itself.
std::int32_t start_operation(CallbackContext& context, Operation operation, std::uint64_t op_id) {
  CallbackState& state = *context.state;
  CallbackContext copy = context;
  copy.state.reset();
  auto started =
      state.start_operation([copy = std::move(copy), &state, operation, op_id]() mutable {
        std::int32_t code = kFailed;
        try {
          switch (operation) {
          case Operation::open:
            code = restart_pipelines(copy, state, "起播失败: ");
            break;
          case Operation::flush:
            code = restart_pipelines(copy, state, "FLUSH 失败: ");
            break;
          case Operation::stop:
            code = run_stop_operation(copy, state);
            break;
          }
        } catch (const std::exception& e) {
          backend_log()->error("[Cast][backend] 操作异常: {}", e.what());
        } catch (...) {
          backend_log()->error("[Cast][backend] 操作异常");
        }
        state.record_result(op_id, code);
      });
  if (!started) {
    backend_log()->error("[Cast][backend] 操作线程启动失败: {}", started.error());
    // Nothing would ever answer this operation otherwise.
    state.record_result(op_id, kFailed);
  }
  return kPending;
}

std::int32_t open_url(CallbackContext& context, const void* command, std::uint64_t token) {
  const auto* url_bytes = get_pointer<char>(command, 64);
  const auto url_length = get_field<std::uint32_t>(command, 72);
  const std::string url = url_bytes == nullptr || url_length == 0
                              ? std::string()
                              : base::utf8_lossy(std::string_view(url_bytes, url_length));
  backend_log()->info("[Cast][backend] OPEN_URL playback={} url={}", token, url);
  if (url.empty()) {
    return kBadArguments;
  }
  mark_active_instance(*context.preempt, context.kind);
  context.state->set_token(token);
  context.state->set_mode(PlaybackMode::url);
  context.state->set_state(kStatePreparing);
  if (context.pipeline) {
    receiver::clear_present_target(*context.pipeline);
    (void)context.pipeline->stop_receiver_pipelines();
  }
  auto opened = context.url_player ? play_url(*context.url_player, url)
                                   : UrlOutcome(std::unexpected(std::string("no URL player")));
  if (!opened) {
    backend_log()->error("[Cast][backend] 打开 URL 失败: {}", opened.error());
    context.state->set_state(kStateFailed);
    return kFailed;
  }
  return kDone;
}

std::int32_t open_realtime(CallbackContext& context,
                           const void* command,
                           std::uint64_t token,
                           std::uint64_t op_id) {
  backend_log()->info("[Cast][backend] OPEN_REALTIME playback={} tracks={}", token,
                      get_field<std::uint32_t>(command, 52));
  mark_active_instance(*context.preempt, context.kind);
  if (context.url_player) {
    bind_url_video_target(*context.url_player, std::nullopt, 0, 0);
    (void)stop_url_playback(*context.url_player);
  }
  apply_track_formats(context, command);
  context.state->set_token(token);
  context.state->set_mode(PlaybackMode::realtime);
  context.state->set_state(kStatePreparing);
  return start_operation(context, Operation::open, op_id);
}

std::int32_t
url_step(CallbackContext& context, UrlOutcome (*step)(UrlPlayer&), std::string_view failure_line) {
  if (context.state->mode() != PlaybackMode::url || !context.url_player) {
    return kDone;
  }
  if (auto done = step(*context.url_player); !done) {
    backend_log()->error("[Cast][backend] {}{}", failure_line, done.error());
    return kFailed;
  }
  return kDone;
}

std::int32_t seek(CallbackContext& context, const void* command, std::uint64_t token) {
  if (context.state->mode() != PlaybackMode::url || !context.url_player) {
    return kNotApplicable;
  }
  const auto target = get_field<std::uint64_t>(command, 32);
  backend_log()->info("[Cast][backend] SEEK playback={} target={}ms", token, target);
  if (auto done = seek_url_playback(*context.url_player, target); !done) {
    backend_log()->error("[Cast][backend] URL seek 失败: {}", done.error());
    return kFailed;
  }
  backend_log()->info("[Cast][backend] SEEK 完成 @{}ms", target);
  return kDone;
}

void set_volume(CallbackContext& context, double requested) {
  const double level = std::clamp(requested, 0.0, 1.0);
  if (context.pipeline && context.pipeline->volume) {
    g_object_set(context.pipeline->volume.get(), "volume", level, nullptr);
  }
  if (context.url_player && context.url_player->volume) {
    g_object_set(context.url_player->volume.get(), "volume", level, nullptr);
  }
  context.state->set_volume(level);
}

void set_mute(CallbackContext& context, bool muted) {
  if (context.pipeline) {
    context.pipeline->set_audio_muted(muted);
  } else {
    logging::get("velmoracast_desktop::receiver::gstreamer_pipeline")
        ->info("[Pontiro Receiver] audio mute set to {}", muted);
  }
  if (context.url_player && context.url_player->volume) {
    g_object_set(context.url_player->volume.get(), "mute", muted ? TRUE : FALSE, nullptr);
  }
  context.state->set_muted(muted);
}

std::int32_t
stop(CallbackContext& context, std::string_view name, std::uint64_t token, std::uint64_t op_id) {
  backend_log()->info("[Cast][backend] {} playback={} mode={}", name, token,
                      playback_mode_log_text(context.state->mode()));
  {
    std::lock_guard lock(context.preempt->active_mutex);
    if (context.preempt->active == context.kind) {
      context.preempt->active.reset();
    }
  }
  return start_operation(context, Operation::stop, op_id);
}

std::int32_t handle_command(CallbackContext& context, const void* command) {
  const auto op_id = get_field<std::uint64_t>(command, 8);
  const auto token = get_field<std::uint64_t>(command, 16);
  const auto kind = get_field<std::int32_t>(command, 24);
  switch (kind) {
  case kOpenUrl:
    return open_url(context, command, token);
  case kOpenRealtime:
    return open_realtime(context, command, token, op_id);
  case kUpdateTracks:
    backend_log()->info("[Cast][backend] UPDATE_TRACKS tracks={}",
                        get_field<std::uint32_t>(command, 52));
    apply_track_formats(context, command);
    return kDone;
  case kFlush:
    if (context.state->mode() == PlaybackMode::url) {
      return kDone;
    }
    backend_log()->info("[Cast][backend] FLUSH playback={}", token);
    return start_operation(context, Operation::flush, op_id);
  case kPlay:
    return url_step(context, &resume_url_playback, "URL 播放失败: ");
  case kPause:
    return url_step(context, &pause_url_playback, "URL 暂停失败: ");
  case kSeek:
    return seek(context, command, token);
  case kSetVolume:
    set_volume(context, get_field<double>(command, 40));
    return kDone;
  case kSetMute:
    set_mute(context, get_field<std::int32_t>(command, 48) != 0);
    return kDone;
  case kReserved:
    return kDone;
  case kStop:
    return stop(context, "STOP", token, op_id);
  case kClose:
    return stop(context, "CLOSE", token, op_id);
  default:
    backend_log()->warn("[Cast][backend] 未知命令 kind={}", kind);
    return kBadArguments;
  }
}

std::int32_t hand_off_sample(CallbackContext& context, const void* sample) {
  if (context.state->mode() == PlaybackMode::url) {
    return kNotApplicable;
  }
  const auto audio = context.state->track_is_audio(get_field<std::int32_t>(sample, 8));
  if (!audio) {
    return kNotApplicable;
  }
  const auto timestamp = get_field<std::int64_t>(sample, 16);
  const std::uint64_t pts_us = timestamp < 0 ? 0 : static_cast<std::uint64_t>(timestamp) / 1000;
  const auto data =
      bytes_at(get_pointer<std::uint8_t>(sample, 32), get_field<std::uint32_t>(sample, 40));
  if (!context.pipeline) {
    return kDone;
  }
  if (*audio) {
    context.pipeline->push_audio_frame(data, pts_us, false);
  } else {
    context.pipeline->push_video_frame(data, pts_us, false);
  }
  return kDone;
}

std::int32_t fill_report(CallbackContext& context, void* report) {
  const std::uint64_t token = context.state->token();
  if (token == 0) {
    return kPending;
  }
  put_field<std::uint64_t>(report, 8, token);
  put_field<std::uint32_t>(report, 20, 0u);
  put_field<double>(report, 48, context.state->volume());
  put_field<std::uint32_t>(report, 56, context.state->muted() ? 1u : 0u);
  switch (context.state->mode()) {
  case PlaybackMode::none:
    return kPending;
  case PlaybackMode::url: {
    if (!context.url_player) {
      return kPending;
    }
    const UrlPlaybackSnapshot snapshot = url_playback_snapshot(*context.url_player);
    put_field<std::uint32_t>(report, 16, static_cast<std::uint32_t>(snapshot.state));
    put_field<std::int64_t>(report, 24, snapshot.position_ms);
    put_field<std::int64_t>(report, 32, snapshot.duration_ms);
    put_field<std::int64_t>(report, 40, snapshot.buffered_ms);
    return kDone;
  }
  case PlaybackMode::realtime:
    put_field<std::uint32_t>(report, 16, context.state->state());
    put_field<std::int64_t>(report, 24, -1);
    put_field<std::int64_t>(report, 32, -1);
    put_field<std::int64_t>(report, 40, -1);
    return kDone;
  }
  return kPending;
}

// Nothing thrown below may reach the library's thread.
template <class Body>
std::int32_t guarded(const char* callback, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    backend_log()->error("[Cast][backend] {} 异常: {}", callback, e.what());
  } catch (...) {
    backend_log()->error("[Cast][backend] {} 异常", callback);
  }
  return kFailed;
}

}  // namespace

const char* playback_mode_log_text(PlaybackMode mode) {
  switch (mode) {
  case PlaybackMode::realtime:
    return "Realtime";
  case PlaybackMode::url:
    return "Url";
  case PlaybackMode::none:
    break;
  }
  return "None";
}

CallbackState::~CallbackState() {
  operations_.stop_and_join();
}

double CallbackState::volume() {
  std::lock_guard lock(volume_mutex_);
  return volume_;
}

void CallbackState::set_volume(double value) {
  std::lock_guard lock(volume_mutex_);
  volume_ = value;
}

std::uint32_t CallbackState::state() {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void CallbackState::set_state(std::uint32_t value) {
  std::lock_guard lock(state_mutex_);
  state_ = value;
}

std::optional<bool> CallbackState::track_is_audio(std::int32_t track_id) {
  std::lock_guard lock(tracks_mutex_);
  auto found = tracks_.find(track_id);
  if (found == tracks_.end()) {
    return std::nullopt;
  }
  return found->second;
}

void CallbackState::set_track(std::int32_t track_id, bool audio) {
  std::lock_guard lock(tracks_mutex_);
  tracks_[track_id] = audio;
}

std::optional<std::int32_t> CallbackState::result(std::uint64_t operation_id) {
  std::lock_guard lock(results_mutex_);
  auto found = results_.find(operation_id);
  if (found == results_.end()) {
    return std::nullopt;
  }
  return found->second;
}

void CallbackState::record_result(std::uint64_t operation_id, std::int32_t code) {
  std::lock_guard lock(results_mutex_);
  results_[operation_id] = code;
}

PlaybackMode CallbackState::mode() {
  std::lock_guard lock(mode_mutex_);
  return mode_;
}

void CallbackState::set_mode(PlaybackMode value) {
  std::lock_guard lock(mode_mutex_);
  mode_ = value;
}

bool CallbackState::muted() {
  std::lock_guard lock(muted_mutex_);
  return muted_;
}

void CallbackState::set_muted(bool value) {
  std::lock_guard lock(muted_mutex_);
  muted_ = value;
}

std::expected<void, std::string> CallbackState::start_operation(std::function<void()> body) {
  return operations_.start("cast-backend-op", std::move(body));
}

void EndPlaybackChannel::send() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return;
    }
    ++pending_;
  }
  wake_.notify_one();
}

bool EndPlaybackChannel::receive() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return closed_ || pending_ > 0; });
  if (closed_) {
    return false;
  }
  --pending_;
  return true;
}

void EndPlaybackChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
}

std::optional<CastInstanceKind> PreemptState::active_instance() {
  std::lock_guard lock(active_mutex);
  return active;
}

void PreemptState::install_end_playback_sender(CastInstanceKind kind,
                                               EndPlaybackChannelPtr channel) {
  auto sender = std::make_unique<EndPlaybackSender>(std::move(channel));
  if (kind == CastInstanceKind::airplay) {
    std::lock_guard lock(airplay_mutex);
    airplay_sender = std::move(sender);
  } else {
    std::lock_guard lock(dlna_mutex);
    dlna_sender = std::move(sender);
  }
}

void mark_active_instance(PreemptState& preempt, CastInstanceKind kind) {
  std::lock_guard lock(preempt.active_mutex);
  if (preempt.active && *preempt.active != kind) {
    const CastInstanceKind other = *preempt.active;
    const bool airplay = other == CastInstanceKind::airplay;
    std::lock_guard sender_lock(airplay ? preempt.airplay_mutex : preempt.dlna_mutex);
    auto& sender = airplay ? preempt.airplay_sender : preempt.dlna_sender;
    if (sender) {
      sender->send();
    }
    backend_log()->info("[Cast][backend] 跨实例抢占：{} 会话被 {} 抢占", kind_text(other),
                        kind_text(kind));
  }
  preempt.active = kind;
}

CallbackTable make_callback_table(CallbackContext& context) {
  return CallbackTable{
      .context = &context,
      .command = &on_backend_playback_event,
      .operation_result = &on_query_operation_result,
      .cancel = &on_cancel_operation,
      .media_sample = &on_media_sample,
      .playback_report = &on_query_playback_report,
  };
}

std::int32_t on_backend_playback_event(void* context, const void* command) {
  if (context == nullptr || command == nullptr) {
    return kBadArguments;
  }
  return guarded("command",
                 [&] { return handle_command(*static_cast<CallbackContext*>(context), command); });
}

std::int32_t on_query_operation_result(void* context, std::uint64_t operation_id) {
  if (context == nullptr) {
    return kBadArguments;
  }
  return guarded("operation_result", [&] {
    return static_cast<CallbackContext*>(context)->state->result(operation_id).value_or(kPending);
  });
}

std::int32_t on_cancel_operation(void* /*context*/, std::uint64_t /*operation_id*/) {
  return guarded("cancel", [] {
    backend_log()->debug("[Cast][backend] cancel（等待自然终态）");
    return kDone;
  });
}

std::int32_t on_media_sample(void* context, const void* sample) {
  if (context == nullptr || sample == nullptr) {
    return kBadArguments;
  }
  return guarded("media_sample",
                 [&] { return hand_off_sample(*static_cast<CallbackContext*>(context), sample); });
}

std::int32_t on_query_playback_report(void* context, void* report) {
  if (context == nullptr || report == nullptr) {
    return kBadArguments;
  }
  return guarded("playback_report",
                 [&] { return fill_report(*static_cast<CallbackContext*>(context), report); });
}

}  // namespace velmora::cast::ambrelink
