// The five callbacks the receiver library drives a cast playback through, the state they share
// per instance, the slow operations they hand to "cast-backend-op" threads, and the pre-emption
// of one instance's playback by the other. The library calls them on its own threads, several
// at once; none lets a failure cross back into it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/thread_group.h"
#include "cast/ambrelink/binding.h"
#include "cast/ambrelink/url_player.h"
#include "receiver/gstreamer_pipeline/pipeline.h"
#include "records/records/receiver_status.h"

namespace velmora::cast::ambrelink {

using records::CastInstanceKind;

enum class PlaybackMode { none, realtime, url };

// "None", "Realtime" or "Url".
const char* playback_mode_log_text(PlaybackMode mode);

// Playback states, numbered as the library's records number them.
inline constexpr std::uint32_t kStatePreparing = 1;
inline constexpr std::uint32_t kStatePlaying = 3;
inline constexpr std::uint32_t kStateStopped = 7;
inline constexpr std::uint32_t kStateFailed = 8;

// Callback codes.
inline constexpr std::int32_t kDone = 0;
inline constexpr std::int32_t kPending = 1;
inline constexpr std::int32_t kBadArguments = -1;
inline constexpr std::int32_t kNotApplicable = -2;
inline constexpr std::int32_t kFailed = -7;

// One per instance. Each field has its own lock, taken for one read or write and never across a
// call into the pipeline, the URL player or the library.
class CallbackState {
public:
  CallbackState() = default;
  ~CallbackState();
  CallbackState(const CallbackState&) = delete;
  CallbackState& operator=(const CallbackState&) = delete;

  double volume();
  void set_volume(double value);

  std::uint64_t token() const { return token_.load(); }

  void set_token(std::uint64_t value) { token_.store(value); }

  std::uint32_t state();
  void set_state(std::uint32_t value);
  // Whether the track is audio; none when it was never announced.
  std::optional<bool> track_is_audio(std::int32_t track_id);
  void set_track(std::int32_t track_id, bool audio);
  std::optional<std::int32_t> result(std::uint64_t operation_id);
  void record_result(std::uint64_t operation_id, std::int32_t code);
  PlaybackMode mode();
  void set_mode(PlaybackMode value);
  bool muted();
  void set_muted(bool value);

  // Starts a "cast-backend-op" thread kept (and joined) by this state.
  std::expected<void, std::string> start_operation(std::function<void()> body);

  // Operation threads started and not yet joined.
  std::size_t operation_threads() const { return operations_.size(); }

private:
  std::mutex volume_mutex_;
  double volume_ = 1.0;
  std::atomic<std::uint64_t> token_{0};
  std::mutex state_mutex_;
  std::uint32_t state_ = kStateStopped;
  std::mutex tracks_mutex_;
  std::map<std::int32_t, bool> tracks_;
  std::mutex results_mutex_;
  std::map<std::uint64_t, std::int32_t> results_;
  std::mutex mode_mutex_;
  PlaybackMode mode_ = PlaybackMode::none;
  std::mutex muted_mutex_;
  bool muted_ = false;
  // Last, so that the threads are joined before the fields they touch go.
  base::ThreadGroup operations_;
};

using CallbackStatePtr = std::shared_ptr<CallbackState>;

// The order to end one instance's playback; it carries nothing else. Closing it ends the worker.
class EndPlaybackChannel {
public:
  void send();
  // Waits for the next order; false once the channel is closed.
  bool receive();
  void close();

private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t pending_ = 0;
  bool closed_ = false;
};

using EndPlaybackChannelPtr = std::shared_ptr<EndPlaybackChannel>;

// Holds the sending end; dropping it closes the channel.
class EndPlaybackSender {
public:
  explicit EndPlaybackSender(EndPlaybackChannelPtr channel) : channel_(std::move(channel)) {}

  ~EndPlaybackSender() { channel_->close(); }

  EndPlaybackSender(const EndPlaybackSender&) = delete;
  EndPlaybackSender& operator=(const EndPlaybackSender&) = delete;

  void send() { channel_->send(); }

private:
  EndPlaybackChannelPtr channel_;
};

// One per backend, shared by both instances' contexts.
struct PreemptState {
  std::mutex airplay_mutex;
  std::unique_ptr<EndPlaybackSender> airplay_sender;
  std::mutex dlna_mutex;
  std::unique_ptr<EndPlaybackSender> dlna_sender;
  std::mutex active_mutex;
  std::optional<CastInstanceKind> active;

  std::optional<CastInstanceKind> active_instance();
  // Replaces the instance's sender; the one it replaces closes its channel.
  void install_end_playback_sender(CastInstanceKind kind, EndPlaybackChannelPtr channel);
};

using PreemptStatePtr = std::shared_ptr<PreemptState>;

// Under the active-instance lock: orders the other active instance's worker to end its playback
// (once per change of the active instance), then makes `kind` active.
void mark_active_instance(PreemptState& preempt, CastInstanceKind kind);

// The context pointer of one instance's callback table, owned by its handle.
struct CallbackContext {
  receiver::ReceiverPipelinePtr pipeline;
  UrlPlayerPtr url_player;
  CallbackStatePtr state;
  PreemptStatePtr preempt;
  CastInstanceKind kind = CastInstanceKind::dlna;
};

// The callback table of `context`, which must outlive the instance.
CallbackTable make_callback_table(CallbackContext& context);

// The five callbacks, as the library calls them.
std::int32_t on_backend_playback_event(void* context, const void* command);
std::int32_t on_query_operation_result(void* context, std::uint64_t operation_id);
std::int32_t on_cancel_operation(void* context, std::uint64_t operation_id);
std::int32_t on_media_sample(void* context, const void* sample);
std::int32_t on_query_playback_report(void* context, void* report);

}  // namespace velmora::cast::ambrelink
