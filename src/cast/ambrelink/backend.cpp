// The backend keeps one lock per instance across the library calls on it; status, metadata and
// end requests only try that lock, so they never wait behind a release that waits on the library.
#include "cast/ambrelink/backend.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <gst/gst.h>

#include "cast/ambrelink/log.h"
#include "logging/logging.h"
#include "receiver/gstreamer_pipeline/av_sync.h"
#include "receiver/gstreamer_pipeline/presenter.h"
#include "records/json/value.h"

namespace velmora::cast::ambrelink {

namespace {

std::size_t index_of(CastInstanceKind kind) {
  return kind == CastInstanceKind::airplay ? 0 : 1;
}

CastInstanceKind other_of(CastInstanceKind kind) {
  return kind == CastInstanceKind::airplay ? CastInstanceKind::dlna : CastInstanceKind::airplay;
}

records::CastPlaybackStatus playback_from(const LibraryPlaybackInfo& info) {
  records::CastPlaybackStatus playback;
  playback.token = std::to_string(info.token);
  playback.active = info.token != 0;
  playback.kind = info.kind <= 3 ? static_cast<records::CastPlaybackKind>(info.kind)
                                 : records::CastPlaybackKind::none;
  playback.controls = info.controls;
  playback.source = info.source == 1   ? records::CastPlaybackSource::url
                    : info.source == 2 ? records::CastPlaybackSource::realtime
                                       : records::CastPlaybackSource::none;
  if (info.protocol == 1) {
    playback.protocol = records::CastProtocol::dlna;
  } else if (info.protocol == 2) {
    playback.protocol = records::CastProtocol::airplay;
  }
  playback.state = info.state >= 1 && info.state <= 8
                       ? static_cast<records::CastPlaybackState>(info.state)
                       : records::CastPlaybackState::idle;
  playback.has_video = info.has_video;
  playback.muted = info.muted;
  playback.position_ms = static_cast<std::int64_t>(info.position_ms);
  playback.duration_ms = static_cast<std::int64_t>(info.duration_ms);
  playback.volume = info.volume;
  return playback;
}

LibraryControl control_record(std::uint64_t token, const CastControl& control) {
  struct Map {
    std::uint64_t token;

    LibraryControl operator()(const CastPlay&) const { return {token, ControlAction::play}; }

    LibraryControl operator()(const CastPause&) const { return {token, ControlAction::pause}; }

    LibraryControl operator()(const CastSeek& seek) const {
      return {token, ControlAction::seek, seek.position_ms};
    }

    LibraryControl operator()(const CastVolume& volume) const {
      return {token, ControlAction::volume, 0, std::clamp(volume.level, 0.0, 1.0)};
    }

    LibraryControl operator()(const CastMute& mute) const {
      return {token, ControlAction::mute, 0, mute.muted ? 1.0 : 0.0};
    }

    LibraryControl operator()(const CastStop&) const { return {token, ControlAction::stop}; }
  };

  return std::visit(Map{token}, control);
}

std::optional<std::string> string_member(const json::Value& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

std::optional<std::int64_t> position_member(const json::Value& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) {
    return std::nullopt;
  }
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  const auto value = found->get<std::int64_t>();
  if (value < 0) {
    return std::nullopt;
  }
  return value;
}

std::optional<records::CastPlaybackMetadata> metadata_from(const MetadataCopy& copy) {
  auto parsed = json::parse(copy.json);
  if (!parsed || !parsed->is_object()) {
    return std::nullopt;
  }
  records::CastPlaybackMetadata metadata;
  metadata.revision = copy.revision;
  metadata.title = string_member(*parsed, "title");
  metadata.artist = string_member(*parsed, "artist");
  metadata.album = string_member(*parsed, "album");
  metadata.lyrics = string_member(*parsed, "lyrics");
  metadata.artwork_data_url = string_member(*parsed, "artworkDataUrl");
  metadata.artwork_url = string_member(*parsed, "artworkUrl");
  metadata.position_ms = position_member(*parsed, "senderPositionMs");
  metadata.duration_ms = position_member(*parsed, "senderDurationMs");
  return metadata;
}

void set_url_mute(UrlPlayer& player, bool muted) {
  if (player.volume) {
    g_object_set(player.volume.get(), "mute", muted ? TRUE : FALSE, nullptr);
  }
}

AmbrelinkResult<> release_cast_instance(InstanceSlot& slot, std::uint32_t timeout_ms) {
  auto guard = slot.lock_or_abort();
  if (!guard->has_value()) {
    return {};
  }
  ReceiverHandle handle = std::move(**guard);
  guard->reset();
  auto released = handle.release(timeout_ms);
  if (!released) {
    // Kept for a later stop to try again.
    guard->emplace(std::move(handle));
  }
  return released;
}

}  // namespace

ReceiverHandle::ReceiverHandle(LibraryHandle handle, std::unique_ptr<CallbackContext> context)
    : handle_(handle), context_(std::move(context)) {
}

ReceiverHandle::ReceiverHandle(ReceiverHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), context_(std::move(other.context_)) {
}

ReceiverHandle::~ReceiverHandle() {
  if (handle_ == 0) {
    return;
  }
  if (auto released = release(kReleaseTimeoutMs); !released) {
    binding_log()->warn("[Cast] 释放接收器实例失败: {}", released.error().text());
    // The library may still call into the context.
    (void)context_.release();
  }
}

AmbrelinkResult<> ReceiverHandle::release(std::uint32_t timeout_ms) {
  if (handle_ == 0) {
    return {};
  }
  if (auto torn = receiver_teardown(handle_, timeout_ms); !torn) {
    if (handle_ == 0) {
      // Destroy failed after clearing the handle: the library may still hold the context.
      (void)context_.release();
    }
    return torn;
  }
  handle_ = 0;
  context_.reset();
  return {};
}

InstanceStatus idle_instance_status() {
  return InstanceStatus{};
}

std::optional<std::uint64_t> parse_playback_token(const std::string& text) {
  std::string_view digits(text);
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

AmbrelinkBackend::AmbrelinkBackend(CastEngineConfig config, AmbrelinkBackendDeps deps)
    : config_(std::move(config)), deps_(std::move(deps)) {
  if (!deps_.build_pipeline) {
    deps_.build_pipeline = &receiver::build_receiver_pipeline;
  }
  if (!deps_.build_url_player) {
    deps_.build_url_player = &build_url_player;
  }
}

AmbrelinkBackend::~AmbrelinkBackend() {
  workers_.stop_and_join();
  auto live = std::make_shared<std::vector<ReceiverHandle>>();
  for (auto* slot : {&dlna_, &airplay_}) {
    auto guard = (*slot)->lock_or_abort();
    if (guard->has_value()) {
      live->push_back(std::move(**guard));
      guard->reset();
    }
  }
  if (!live->empty() && deps_.run_blocking) {
    // Each release may wait 15 s on the library: never on the thread that let the backend go.
    deps_.run_blocking([live] { live->clear(); });
  }
}

InstanceSlotPtr& AmbrelinkBackend::slot_of(CastInstanceKind kind) {
  return kind == CastInstanceKind::airplay ? airplay_ : dlna_;
}

app::PoisonMutex<CallbackStatePtr>& AmbrelinkBackend::callbacks_of(CastInstanceKind kind) {
  return kind == CastInstanceKind::airplay ? airplay_callbacks_ : dlna_callbacks_;
}

CallbackStatePtr AmbrelinkBackend::callback_state(CastInstanceKind kind) {
  return *callbacks_of(kind).lock_or_abort();
}

CastOutcome AmbrelinkBackend::start_cast_instances() {
  auto airplay_guard = airplay_->lock();
  if (!airplay_guard) {
    return std::unexpected(std::string("cast 引擎锁中毒"));
  }
  if ((*airplay_guard)->has_value()) {
    return {};
  }
  if (!config_.dlna_enabled && !config_.airplay_enabled) {
    return std::unexpected(std::string("未启用任何 cast 协议"));
  }
  if (!deps_.load_identity) {
    return std::unexpected(std::string("cast 身份不可用"));
  }
  auto identity = deps_.load_identity(config_.identity_folder);
  if (!identity) {
    return std::unexpected(identity.error());
  }
  auto pipeline = deps_.build_pipeline();
  if (!pipeline) {
    return std::unexpected("cast 播放器初始化失败: " + pipeline.error());
  }
  auto url_player = deps_.build_url_player();
  if (!url_player) {
    return std::unexpected("cast URL 播放器初始化失败: " + url_player.error());
  }
  if (config_.dlna_enabled) {
    auto created = create_cast_instance(LibraryProtocol::dlna, "127.0.0.1", kDlnaLibraryPort,
                                        CastInstanceKind::dlna, *identity, *pipeline, *url_player);
    if (!created) {
      return std::unexpected(created.error());
    }
    binding_log()->info("[Cast] DLNA 实例已启动 dlna_http={}", kDlnaLibraryPort);
    *dlna_callbacks_.lock_or_abort() = created->second;
    dlna_->lock_or_abort()->emplace(std::move(created->first));
  }
  if (config_.airplay_enabled) {
    auto created =
        create_cast_instance(LibraryProtocol::airplay, config_.bind_ip, 0,
                             CastInstanceKind::airplay, *identity, *pipeline, *url_player);
    if (!created) {
      return std::unexpected(created.error());
    }
    binding_log()->info("[Cast] AirPlay 实例已启动 bind={}", config_.bind_ip);
    *airplay_callbacks_.lock_or_abort() = created->second;
    (*airplay_guard)->emplace(std::move(created->first));
  }
  spawn_end_playback_worker(CastInstanceKind::airplay);
  spawn_end_playback_worker(CastInstanceKind::dlna);
  *pipeline_.lock_or_abort() = std::move(*pipeline);
  *url_player_.lock_or_abort() = std::move(*url_player);
  return {};
}

std::expected<std::pair<ReceiverHandle, CallbackStatePtr>, std::string>
AmbrelinkBackend::create_cast_instance(LibraryProtocol protocol,
                                       const std::string& bind_address,
                                       std::uint16_t port,
                                       CastInstanceKind kind,
                                       const InstanceIdentity& identity,
                                       const receiver::ReceiverPipelinePtr& pipeline,
                                       const UrlPlayerPtr& url_player) {
  InstanceConfig config{
      .receiver_name = config_.device_name,
      .identity_id = identity.id,
      .bind_address = bind_address,
      .protocol = protocol,
      .port = port,
      .secret = identity.secret,
      .quality = config_.quality,
      .frame_rate = config_.frame_rate,
  };
  auto state = std::make_shared<CallbackState>();
  auto context = std::make_unique<CallbackContext>(CallbackContext{
      .pipeline = pipeline,
      .url_player = url_player,
      .state = state,
      .preempt = preempt_,
      .kind = kind,
  });
  const CallbackTable table = make_callback_table(*context);
  auto created = receiver_create(config, &table);
  if (!created) {
    return std::unexpected("创建 cast 接收器失败: " + created.error().text());
  }
  ReceiverHandle handle(*created, std::move(context));
  if (auto started = receiver_start(*created); !started) {
    if (auto released = handle.release(kReleaseTimeoutMs); !released) {
      binding_log()->warn("[Cast] 释放接收器实例失败: {}", released.error().text());
    }
    return std::unexpected("启动 cast 接收器失败: " + started.error().text());
  }
  return std::pair<ReceiverHandle, CallbackStatePtr>(std::move(handle), std::move(state));
}

void AmbrelinkBackend::spawn_end_playback_worker(CastInstanceKind kind) {
  auto channel = std::make_shared<EndPlaybackChannel>();
  preempt_->install_end_playback_sender(kind, channel);
  InstanceSlotPtr slot = slot_of(kind);
  const std::string name = "cast-preempt-" + std::string(cast_instance_kind_log_text(kind));
  // A worker that cannot start leaves pre-emption of this instance undone; start still succeeds.
  (void)workers_.start(
      name,
      [channel, slot, kind]() mutable {
        while (channel->receive()) {
          auto guard = slot->lock();
          if (!guard || !(*guard)->has_value()) {
            continue;
          }
          if (auto ended = receiver_request_end_playback((**guard)->library()); !ended) {
            binding_log()->warn("[Cast] 抢占停播失败（{}）: {}", cast_instance_kind_log_text(kind),
                                ended.error().text());
          }
        }
        slot.reset();
      },
      [channel] { channel->close(); });
}

CastOutcome AmbrelinkBackend::stop_cast_instances(std::uint32_t timeout_ms) {
  if (auto released = release_cast_instance(*dlna_, timeout_ms); !released) {
    binding_log()->warn("[Cast] DLNA 停止: {}", released.error().text());
  }
  if (auto released = release_cast_instance(*airplay_, timeout_ms); !released) {
    return std::unexpected(released.error().text());
  }
  binding_log()->info("[Cast] Ambrelink 双实例已停止，清理确认完成");
  if (auto pipeline = std::exchange(*pipeline_.lock_or_abort(), nullptr)) {
    (void)pipeline->stop_receiver_pipelines();
  }
  if (auto player = std::exchange(*url_player_.lock_or_abort(), nullptr)) {
    (void)stop_url_playback(*player);
  }
  airplay_callbacks_.lock_or_abort()->reset();
  dlna_callbacks_.lock_or_abort()->reset();
  *rate_sampler_.lock_or_abort() = RateSample{};
  *last_active_.lock_or_abort() = CastInstanceKind::airplay;
  *status_cache_.lock_or_abort() = {idle_instance_status(), idle_instance_status()};
  return {};
}

double AmbrelinkBackend::sample_rate(std::uint64_t count) {
  auto sampler = rate_sampler_.lock_or_abort();
  const auto now = std::chrono::steady_clock::now();
  if (!sampler->last_time) {
    sampler->last_count = count;
    sampler->last_time = now;
    sampler->last_rate = 0.0;
    return 0.0;
  }
  const std::chrono::duration<double> elapsed = now - *sampler->last_time;
  if (elapsed.count() >= 0.5) {
    const std::uint64_t frames = count > sampler->last_count ? count - sampler->last_count : 0;
    sampler->last_rate = static_cast<double>(frames) / elapsed.count();
    sampler->last_count = count;
    sampler->last_time = now;
  }
  return sampler->last_rate;
}

InstanceStatus AmbrelinkBackend::instance_status(CastInstanceKind kind) {
  const std::size_t index = index_of(kind);
  auto cached = [&] {
    return (*status_cache_.lock_or_abort())[index];
  };
  auto tried = slot_of(kind)->try_lock();
  if (!tried || !*tried) {
    return cached();
  }
  auto& slot = **tried;
  InstanceStatus status = cached();
  if (!slot->has_value()) {
    status = idle_instance_status();
  } else {
    const LibraryHandle handle = (*slot)->library();
    if (auto read = receiver_get_status(handle)) {
      status.phase = read->state >= 1 && read->state <= 4 ? read->state : 0;
      if (read->has_error || read->state == 4) {
        std::string text = receiver_copy_error(handle);
        status.error = text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
      } else {
        status.error.reset();
      }
    }
    const CallbackStatePtr callbacks = callback_state(kind);
    if (callbacks) {
      if (auto info = receiver_get_playback_info(handle)) {
        status.playback = playback_from(*info);
      }
    } else {
      status.playback = records::CastPlaybackStatus{};
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
    if (auto metrics = receiver_get_video_metrics(handle)) {
      width = metrics->width.value_or(0);
      height = metrics->height.value_or(0);
      fps = metrics->fps.value_or(0.0);
    }
    const PlaybackMode mode = callbacks ? callbacks->mode() : PlaybackMode::none;
    if (mode == PlaybackMode::url) {
      UrlPlayerPtr player = *url_player_.lock_or_abort();
      if (auto size = player ? url_video_size(*player) : std::nullopt) {
        width = size->first;
        height = size->second;
      }
    } else {
      receiver::ReceiverPipelinePtr pipeline = *pipeline_.lock_or_abort();
      if (auto dimensions = pipeline ? receiver::read_video_dimensions(*pipeline) : std::nullopt) {
        if (dimensions->width != 0) {
          width = dimensions->width;
          height = dimensions->height;
        }
        fps = sample_rate(dimensions->decoded_frames);
      }
    }
    status.playback.video_width = width;
    status.playback.video_height = height;
    status.playback.video_fps = fps;
  }
  (*status_cache_.lock_or_abort())[index] = status;
  return status;
}

records::CastReceiverStatus AmbrelinkBackend::cast_status() {
  records::CastReceiverStatus status;
  status.supported = true;
  status.enabled = true;
  status.device_name = config_.device_name;
  status.bind_ip = config_.bind_ip;
  if (config_.dlna_enabled) {
    status.protocols.push_back(records::CastProtocol::dlna);
  }
  if (config_.airplay_enabled) {
    status.protocols.push_back(records::CastProtocol::airplay);
  }
  std::array<InstanceStatus, 2> instances{instance_status(CastInstanceKind::airplay),
                                          instance_status(CastInstanceKind::dlna)};
  const auto any_phase = [&](std::uint32_t phase) {
    return instances[0].phase == phase || instances[1].phase == phase;
  };
  status.phase = any_phase(2)   ? records::CastReceiverPhase::running
                 : any_phase(1) ? records::CastReceiverPhase::starting
                                : records::CastReceiverPhase::idle;
  status.error = instances[1].error ? instances[1].error : instances[0].error;

  auto last_active = last_active_.lock_or_abort();
  const CastInstanceKind first = *last_active;
  const CastInstanceKind second = other_of(first);
  if (instances[index_of(first)].playback.active) {
    status.playback = instances[index_of(first)].playback;
  } else if (instances[index_of(second)].playback.active) {
    status.playback = instances[index_of(second)].playback;
    *last_active = second;
  } else {
    status.playback = instances[index_of(second)].playback;
  }
  return status;
}

std::optional<records::CastPlaybackMetadata>
AmbrelinkBackend::cast_metadata_json(std::uint64_t after_revision) {
  for (CastInstanceKind kind : {CastInstanceKind::airplay, CastInstanceKind::dlna}) {
    auto tried = slot_of(kind)->try_lock();
    if (!tried || !*tried || !(**tried)->has_value()) {
      continue;
    }
    auto copied = receiver_copy_metadata_json((**tried)->value().library(), after_revision);
    if (!copied || !*copied) {
      continue;
    }
    if (auto metadata = metadata_from(**copied)) {
      return metadata;
    }
  }
  return std::nullopt;
}

CastOutcome AmbrelinkBackend::control_cast_playback(records::CastProtocol protocol,
                                                    const std::string& token,
                                                    const CastControl& control) {
  const auto parsed = parse_playback_token(token);
  if (!parsed) {
    return std::unexpected(std::string("无效播放令牌"));
  }
  const LibraryControl record = control_record(*parsed, control);
  auto& slot = protocol == records::CastProtocol::dlna ? dlna_ : airplay_;
  auto guard = slot->lock();
  if (!guard) {
    return std::unexpected(std::string("cast 接收器锁异常"));
  }
  if (!(*guard)->has_value()) {
    return std::unexpected(std::string("cast 接收器未运行"));
  }
  if (auto done = receiver_control_playback((**guard)->library(), record); !done) {
    return std::unexpected("cast 播放控制失败: " + done.error().text());
  }
  return {};
}

CastOutcome AmbrelinkBackend::end_cast_playback() {
  bool any_succeeded = false;
  std::optional<std::string> failure;
  for (CastInstanceKind kind : {CastInstanceKind::airplay, CastInstanceKind::dlna}) {
    auto tried = slot_of(kind)->try_lock();
    if (!tried || !*tried || !(**tried)->has_value()) {
      continue;
    }
    if (auto ended = receiver_request_end_playback((**tried)->value().library())) {
      any_succeeded = true;
    } else {
      failure = "结束 cast 投放失败: " + ended.error().text();
    }
  }
  if (any_succeeded) {
    return {};
  }
  return std::unexpected(failure.value_or("cast 接收器未运行"));
}

void AmbrelinkBackend::bind_video_target(CastWindow window,
                                         std::uint32_t width,
                                         std::uint32_t height) {
  PlaybackMode mode = PlaybackMode::none;
  if (auto active = preempt_->active_instance()) {
    if (CallbackStatePtr state = callback_state(*active)) {
      mode = state->mode();
    }
  }
  receiver::ReceiverPipelinePtr pipeline = *pipeline_.lock_or_abort();
  UrlPlayerPtr player = *url_player_.lock_or_abort();
  const auto w = static_cast<std::int32_t>(std::min<std::uint32_t>(width, INT32_MAX));
  const auto h = static_cast<std::int32_t>(std::min<std::uint32_t>(height, INT32_MAX));
  if (window != 0 && mode == PlaybackMode::url) {
    if (player) {
      bind_url_video_target(*player, window, w, h);
    }
    if (pipeline) {
      receiver::clear_present_target(*pipeline);
    }
    return;
  }
  if (window != 0 && mode == PlaybackMode::realtime) {
    if (pipeline) {
      if (auto bound = pipeline->bind_present_target(window, w, h); !bound) {
        binding_log()->warn("[Cast] 绑定视频呈现目标失败: {}", bound.error());
      }
    }
    if (player) {
      bind_url_video_target(*player, std::nullopt, 0, 0);
    }
    return;
  }
  if (player) {
    bind_url_video_target(*player, std::nullopt, 0, 0);
  }
  if (pipeline) {
    receiver::clear_present_target(*pipeline);
  }
}

void AmbrelinkBackend::set_playback_muted(bool muted) {
  if (receiver::ReceiverPipelinePtr pipeline = *pipeline_.lock_or_abort()) {
    pipeline->set_audio_muted(muted);
  }
  if (UrlPlayerPtr player = *url_player_.lock_or_abort()) {
    set_url_mute(*player, muted);
  }
}

}  // namespace velmora::cast::ambrelink
