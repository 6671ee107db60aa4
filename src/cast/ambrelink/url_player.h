// The player for casts that hand over a media address: one playbin whose BGRA pictures go to the
// URL presenter through an appsink and whose sound goes through "cast_url_volume" to the default
// output. Built once per engine start; the engine drives it from its own threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/gst_ptr.h"
#include "base/thread_group.h"
#include "receiver/url_presenter/url_presenter.h"
#include "records/records/receiver_status.h"

namespace velmora::cast {

using UrlOutcome = std::expected<void, std::string>;

// Where pictures go; the one lock the streaming thread and the engine both take, held while a
// picture is presented.
struct UrlVideoTarget {
  std::mutex mutex;
  std::optional<receiver::UrlWindow> window;
  base::GstSamplePtr last_sample;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

using UrlVideoSize = std::pair<std::uint32_t, std::uint32_t>;

struct UrlVideoSizeCell {
  std::mutex mutex;
  std::optional<UrlVideoSize> size;
};

// Written by the bus thread, read without locks.
struct UrlBusCells {
  std::atomic<std::uint64_t> buffering_percent{0};
  std::atomic<bool> eos{false};
  std::atomic<bool> error{false};
};

struct UrlPlaybackSnapshot {
  std::int64_t position_ms = -1;
  std::int64_t duration_ms = -1;
  std::int64_t buffered_ms = -1;
  records::CastPlaybackState state = records::CastPlaybackState::stopped;
};

// Owned by the engine. Releasing it stops and joins "cast-url-bus" and sets playbin to NULL.
struct UrlPlayer {
  UrlPlayer() = default;
  ~UrlPlayer();
  UrlPlayer(const UrlPlayer&) = delete;
  UrlPlayer& operator=(const UrlPlayer&) = delete;

  base::GstPtr<GstElement> playbin;  // "cast_url_playbin"
  base::GstPtr<GstElement> volume;   // "cast_url_volume": the engine sets "volume" and "mute"
  std::shared_ptr<UrlVideoTarget> video_target;
  std::shared_ptr<UrlBusCells> bus_cells;
  std::shared_ptr<UrlVideoSizeCell> video_size;
  std::mutex uri_mutex;
  std::string uri;  // empty when stopped
  std::atomic<bool> loaded{false};
  std::atomic<bool> start_sync_pending{false};
  base::GstBusPtr bus;
  base::ThreadGroup bus_thread;  // "cast-url-bus"
};

using UrlPlayerPtr = std::shared_ptr<UrlPlayer>;

// Initialises GStreamer when needed; the playbin stays NULL until a load.
std::expected<UrlPlayerPtr, std::string> build_url_player();

// Stops what plays, then loads `address` (http or https only) and asks for PLAYING.
UrlOutcome play_url(UrlPlayer& player, const std::string& address);

UrlOutcome resume_url_playback(UrlPlayer& player);
UrlOutcome pause_url_playback(UrlPlayer& player);

// Forgets the address and sets NULL; the picture and the presenter are cleared even when the
// state change fails.
UrlOutcome stop_url_playback(UrlPlayer& player);

// Refuses streams that cannot seek ("流不可 seek") and targets at or past a known duration
// ("seek 目标超出媒体时长"); right after a load, a seek close behind the position playback
// already reached is merged into the start once.
UrlOutcome seek_url_playback(UrlPlayer& player, std::uint64_t target_ms);

UrlPlaybackSnapshot url_playback_snapshot(UrlPlayer& player);

std::optional<UrlVideoSize> url_video_size(UrlPlayer& player);

// With a window: draws into it from now on (the held picture at once). Without: clears the
// presenter of the window that was bound.
void bind_url_video_target(UrlPlayer& player,
                           std::optional<receiver::UrlWindow> window,
                           std::int32_t width,
                           std::int32_t height);

}  // namespace velmora::cast
