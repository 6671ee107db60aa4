// AmbrelinkBackend: the cast engine over the receiver library's two instances (DLNA on
// 127.0.0.1:49190, AirPlay on the bind address), one realtime decode pipeline and one URL player.
// Shared between the event loop, the commands, the blocking pool and the library's threads.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/poison_mutex.h"
#include "base/thread_group.h"
#include "cast/ambrelink/binding.h"
#include "cast/ambrelink/callbacks.h"
#include "cast/cast_backend.h"

namespace velmora::cast::ambrelink {

inline constexpr std::uint16_t kDlnaLibraryPort = 49190;
inline constexpr std::uint32_t kReleaseTimeoutMs = 15000;
inline constexpr std::uint32_t kExitReleaseTimeoutMs = 3000;

// What the instances are created with from the receiver identity.
struct InstanceIdentity {
  std::string id;
  IdentitySecret secret{};
};

// What the backend builds with; each has the real operation as its default except the identity,
// which the cast receiver's start hands in.
struct AmbrelinkBackendDeps {
  std::function<std::expected<InstanceIdentity, std::string>(const std::filesystem::path&)>
      load_identity;
  std::function<std::expected<receiver::ReceiverPipelinePtr, std::string>()> build_pipeline;
  std::function<std::expected<UrlPlayerPtr, std::string>()> build_url_player;
  // Where a backend dropped with live instances releases them; empty: where it is dropped.
  std::function<void(std::function<void()>)> run_blocking;
};

// Owns one library instance and the context its callbacks get. Dropped while set, it releases
// the instance with 15000 ms; after a failed release the context stays alive for good, since the
// library may still call into it.
class ReceiverHandle {
public:
  ReceiverHandle(LibraryHandle handle, std::unique_ptr<CallbackContext> context);
  ~ReceiverHandle();
  ReceiverHandle(ReceiverHandle&& other) noexcept;
  ReceiverHandle& operator=(ReceiverHandle&&) = delete;
  ReceiverHandle(const ReceiverHandle&) = delete;

  LibraryHandle library() const { return handle_; }

  // Teardown; the context is freed only after full success.
  AmbrelinkResult<> release(std::uint32_t timeout_ms);

private:
  LibraryHandle handle_ = 0;
  std::unique_ptr<CallbackContext> context_;
};

using InstanceSlot = app::PoisonMutex<std::optional<ReceiverHandle>>;
using InstanceSlotPtr = std::shared_ptr<InstanceSlot>;

// The status of one instance as the backend last read it.
struct InstanceStatus {
  records::CastPlaybackStatus playback;
  std::optional<std::string> error;
  std::uint32_t phase = 0;  // 0 idle, 1 starting, 2 running, 3 stopping, 4 failed
};

InstanceStatus idle_instance_status();

// "+42" is 42; empty, signed, other characters and overflow are none.
std::optional<std::uint64_t> parse_playback_token(const std::string& text);

class AmbrelinkBackend final : public CastBackend {
public:
  AmbrelinkBackend(CastEngineConfig config, AmbrelinkBackendDeps deps);
  // Joins the end-playback workers; live instances go to deps.run_blocking for their release.
  ~AmbrelinkBackend() override;
  AmbrelinkBackend(const AmbrelinkBackend&) = delete;
  AmbrelinkBackend& operator=(const AmbrelinkBackend&) = delete;

  CastOutcome start_cast_instances() override;
  CastOutcome stop_cast_instances(std::uint32_t timeout_ms) override;
  records::CastReceiverStatus cast_status() override;
  std::optional<records::CastPlaybackMetadata>
  cast_metadata_json(std::uint64_t after_revision) override;
  CastOutcome control_cast_playback(records::CastProtocol protocol,
                                    const std::string& token,
                                    const CastControl& control) override;
  CastOutcome end_cast_playback() override;
  void bind_video_target(CastWindow window, std::uint32_t width, std::uint32_t height) override;
  void set_playback_muted(bool muted) override;

  // For tests: the state both instances' callbacks share, and one instance's callback state.
  const PreemptStatePtr& preempt_state() const { return preempt_; }

  CallbackStatePtr callback_state(CastInstanceKind kind);

private:
  struct RateSample {
    std::uint64_t last_count = 0;
    double last_rate = 0;
    std::optional<std::chrono::steady_clock::time_point> last_time;
  };

  std::expected<std::pair<ReceiverHandle, CallbackStatePtr>, std::string>
  create_cast_instance(LibraryProtocol protocol,
                       const std::string& bind_address,
                       std::uint16_t port,
                       CastInstanceKind kind,
                       const InstanceIdentity& identity,
                       const receiver::ReceiverPipelinePtr& pipeline,
                       const UrlPlayerPtr& url_player);
  void spawn_end_playback_worker(CastInstanceKind kind);
  InstanceStatus instance_status(CastInstanceKind kind);
  double sample_rate(std::uint64_t count);
  InstanceSlotPtr& slot_of(CastInstanceKind kind);
  app::PoisonMutex<CallbackStatePtr>& callbacks_of(CastInstanceKind kind);

  CastEngineConfig config_;
  AmbrelinkBackendDeps deps_;
  InstanceSlotPtr airplay_ = std::make_shared<InstanceSlot>();
  InstanceSlotPtr dlna_ = std::make_shared<InstanceSlot>();
  PreemptStatePtr preempt_ = std::make_shared<PreemptState>();
  app::PoisonMutex<receiver::ReceiverPipelinePtr> pipeline_;
  app::PoisonMutex<UrlPlayerPtr> url_player_;
  app::PoisonMutex<CallbackStatePtr> airplay_callbacks_;
  app::PoisonMutex<CallbackStatePtr> dlna_callbacks_;
  app::PoisonMutex<RateSample> rate_sampler_;
  app::PoisonMutex<std::array<InstanceStatus, 2>> status_cache_;
  app::PoisonMutex<CastInstanceKind> last_active_{CastInstanceKind::airplay};
  // The "cast-preempt-" workers; last, so that they end before the slots they hold go.
  base::ThreadGroup workers_;
};

}  // namespace velmora::cast::ambrelink
