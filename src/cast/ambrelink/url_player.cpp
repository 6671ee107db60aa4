// The URL player's playbin, its appsink hand-off to the URL presenter and its bus watcher.
#include "cast/ambrelink/url_player.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/video/video-info.h>

#include "base/gst_text.h"
#include "logging/logging.h"

namespace velmora::cast {

namespace {

constexpr const char* kStateChangeFailed = "Element failed to change its state";
constexpr auto kBusPopTimeout = 100 * GST_MSECOND;

logging::LoggerPtr url_player_log() {
  return logging::get("velmoracast_desktop::receiver::cast::ambrelink::url_player");
}

std::atomic<std::uint64_t>& presented_count() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

UrlOutcome set_state(GstElement* element, GstState state) {
  if (gst_element_set_state(element, state) == GST_STATE_CHANGE_FAILURE) {
    return std::unexpected(std::string(kStateChangeFailed));
  }
  return {};
}

// What the appsink's callback holds: both cells, shared with the player.
struct SampleSinks {
  std::shared_ptr<UrlVideoTarget> target;
  std::shared_ptr<UrlVideoSizeCell> size;
};

// The appsink hands out one sample object of its own, refilled for each picture; a share of it
// held past the next caps (as after every flushing seek) is refused by GStreamer ("not
// writable") and keeps the old caps. So a picture is kept as a sample of our own.
base::GstSamplePtr own_sample(GstSample* pulled) {
  return base::GstSamplePtr(gst_sample_new(gst_sample_get_buffer(pulled),
                                           gst_sample_get_caps(pulled),
                                           gst_sample_get_segment(pulled), nullptr));
}

GstFlowReturn handle_url_sample(GstAppSink* appsink, gpointer data) {
  auto* sinks = static_cast<SampleSinks*>(data);
  base::GstSamplePtr pulled(gst_app_sink_pull_sample(appsink));
  if (!pulled) {
    return GST_FLOW_OK;
  }
  base::GstSamplePtr sample = own_sample(pulled.get());
  pulled.reset();
  GstCaps* caps = gst_sample_get_caps(sample.get());  // borrowed
  GstVideoInfo info;
  if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) {
    return GST_FLOW_OK;
  }
  const auto width = static_cast<std::uint32_t>(GST_VIDEO_INFO_WIDTH(&info));
  const auto height = static_cast<std::uint32_t>(GST_VIDEO_INFO_HEIGHT(&info));
  {
    std::lock_guard lock(sinks->size->mutex);
    sinks->size->size = UrlVideoSize{width, height};
  }
  UrlVideoTarget& target = *sinks->target;
  std::lock_guard lock(target.mutex);
  GstSample* raw = sample.get();
  target.last_sample = std::move(sample);
  if (target.window && target.width >= 1 && target.height >= 1) {
    const bool drawn =
        receiver::present_url_frame(*target.window, target.width, target.height, raw);
    const std::uint64_t before = presented_count().fetch_add(1);
    if (before % 900 == 0) {
      url_player_log()->info("[Cast][url] draw #{} surface={}x{} frame={}x{} drawn={}", before,
                             target.width, target.height, width, height, drawn);
    }
  }
  return GST_FLOW_OK;
}

void release_sample_sinks(gpointer data) {
  delete static_cast<SampleSinks*>(data);
}

// Body of "cast-url-bus": a timed pop, so that the player's release ends it.
void run_url_player_bus(base::ThreadGroup& group, GstBus* bus, UrlBusCells& cells) {
  while (!group.is_stopping()) {
    base::GstMessagePtr message(gst_bus_timed_pop(bus, kBusPopTimeout));
    if (!message) {
      continue;
    }
    switch (GST_MESSAGE_TYPE(message.get())) {
    case GST_MESSAGE_EOS:
      cells.eos.store(true);
      break;
    case GST_MESSAGE_ERROR: {
      base::GErrorPtr error;
      base::GCharPtr debug;
      gst_message_parse_error(message.get(), base::out_ptr(error), base::out_ptr(debug));
      url_player_log()->error("[Cast][url] GStreamer 错误: {} ({})", error ? error->message : "",
                              debug ? debug.get() : "");
      cells.error.store(true);
      break;
    }
    case GST_MESSAGE_BUFFERING: {
      gint percent = 0;
      gst_message_parse_buffering(message.get(), &percent);
      cells.buffering_percent.store(static_cast<std::uint64_t>(std::max(percent, 0)));
      break;
    }
    default:
      break;
    }
  }
}

std::expected<base::GstPtr<GstElement>, std::string> make_element(const char* factory,
                                                                  const char* name = nullptr) {
  GstElement* element = gst_element_factory_make(factory, name);
  if (element == nullptr) {
    return std::unexpected(std::string("Failed to create element from factory name '") + factory +
                           "'");
  }
  // Sunk at once: the holder owns a full reference, and a bin that takes it adds its own.
  return base::GstPtr<GstElement>(GST_ELEMENT(gst_object_ref_sink(element)));
}

std::string element_name(GstElement* element) {
  base::GCharPtr name(gst_element_get_name(element));
  return name ? name.get() : "";
}

// A bin of `elements` linked in order, with a ghost "sink" pad on the first one's "sink".
std::expected<base::GstPtr<GstElement>, std::string>
make_chain_bin(const std::vector<GstElement*>& elements) {
  auto bin = make_element("bin");
  if (!bin) {
    return bin;
  }
  for (GstElement* element : elements) {
    if (!gst_bin_add(GST_BIN(bin->get()), element)) {
      return std::unexpected(std::string("Failed to add elements"));
    }
  }
  for (std::size_t i = 1; i < elements.size(); ++i) {
    if (!gst_element_link(elements[i - 1], elements[i])) {
      return std::unexpected("Failed to link elements '" + element_name(elements[i - 1]) +
                             "' and '" + element_name(elements[i]) + "'");
    }
  }
  base::GstPtr<GstPad> target(gst_element_get_static_pad(elements.front(), "sink"));
  if (!target) {
    return std::unexpected(std::string("Failed to add pad"));
  }
  GstPad* ghost = gst_ghost_pad_new("sink", target.get());  // floating: the bin sinks it
  if (ghost == nullptr) {
    return std::unexpected(std::string("Failed to add pad"));
  }
  if (!gst_element_add_pad(bin->get(), ghost)) {
    gst_object_unref(ghost);
    return std::unexpected(std::string("Failed to add pad"));
  }
  return bin;
}

std::expected<base::GstPtr<GstElement>, std::string>
make_video_bin(const std::shared_ptr<UrlVideoTarget>& target,
               const std::shared_ptr<UrlVideoSizeCell>& size) {
  auto convert = make_element("videoconvert");
  if (!convert) {
    return convert;
  }
  auto sink = make_element("appsink");
  if (!sink) {
    return sink;
  }
  base::GstCapsPtr caps(
      gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", nullptr));
  g_object_set(sink->get(), "caps", caps.get(), "sync", TRUE, "async", FALSE, "max-buffers", 2u,
               "drop", TRUE, nullptr);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = handle_url_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink->get()), &callbacks, new SampleSinks{target, size},
                             release_sample_sinks);
  return make_chain_bin({convert->get(), sink->get()});
}

std::expected<base::GstPtr<GstElement>, std::string>
make_audio_bin(base::GstPtr<GstElement>& volume_out) {
  std::vector<base::GstPtr<GstElement>> held;
  const char* factories[] = {"audioconvert", "audioresample", "volume", "autoaudiosink"};
  for (const char* factory : factories) {
    const bool is_volume = std::string_view(factory) == "volume";
    auto element = make_element(factory, is_volume ? "cast_url_volume" : nullptr);
    if (!element) {
      return element;
    }
    held.push_back(std::move(*element));
  }
  std::vector<GstElement*> chain;
  for (const auto& element : held) {
    chain.push_back(element.get());
  }
  auto bin = make_chain_bin(chain);
  if (bin) {
    volume_out = std::move(held[2]);
  }
  return bin;
}

// "http" or "https" in any letter case, else the refusal naming the scheme: a sender must not
// put local files or devices on screen.
UrlOutcome check_scheme(const std::string& address) {
  const auto colon = address.find(':');
  std::string scheme = colon == std::string::npos ? std::string() : address.substr(0, colon);
  std::string lower;
  for (char c : scheme) {
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (lower == "http" || lower == "https") {
    return {};
  }
  return std::unexpected("不支持的媒体地址: " + scheme);
}

void clear_picture(UrlPlayer& player) {
  std::lock_guard lock(player.video_target->mutex);
  player.video_target->last_sample.reset();
  receiver::reset_url_presenter(player.video_target->window);
}

// Milliseconds, or none when the query fails or the value is unknown.
std::optional<std::int64_t> query_ms(GstElement* element, bool duration) {
  gint64 value = -1;
  const gboolean ok = duration ? gst_element_query_duration(element, GST_FORMAT_TIME, &value)
                               : gst_element_query_position(element, GST_FORMAT_TIME, &value);
  if (!ok || value < 0) {
    return std::nullopt;
  }
  return value / 1'000'000;
}

}  // namespace

UrlPlayer::~UrlPlayer() {
  bus_thread.stop_and_join();
  if (playbin) {
    gst_element_set_state(playbin.get(), GST_STATE_NULL);
  }
}

std::expected<UrlPlayerPtr, std::string> build_url_player() {
  base::GErrorPtr init_error;
  if (!gst_init_check(nullptr, nullptr, base::out_ptr(init_error))) {
    return std::unexpected(std::string(init_error ? init_error->message : "gst_init failed"));
  }
  auto player = std::make_shared<UrlPlayer>();
  auto playbin = make_element("playbin", "cast_url_playbin");
  if (!playbin) {
    return std::unexpected("创建 playbin 失败（打包构建缺 gstplayback 插件？）: " +
                           playbin.error());
  }
  player->playbin = std::move(*playbin);
  player->video_target = std::make_shared<UrlVideoTarget>();
  player->video_size = std::make_shared<UrlVideoSizeCell>();
  auto video_bin = make_video_bin(player->video_target, player->video_size);
  if (!video_bin) {
    return std::unexpected(video_bin.error());
  }
  const bool seek_test_mode = std::getenv("CAST_SEEK_FAKE") != nullptr;
  if (seek_test_mode) {
    url_player_log()->warn("[Cast][url] TEMP: CAST_SEEK_FAKE 模式（fakesink）");
    auto video_fake = make_element("fakesink");
    auto audio_fake = make_element("fakesink");
    if (!video_fake || !audio_fake) {
      return std::unexpected(!video_fake ? video_fake.error() : audio_fake.error());
    }
    g_object_set(player->playbin.get(), "video-sink", video_fake->get(), "audio-sink",
                 audio_fake->get(), nullptr);
  } else {
    g_object_set(player->playbin.get(), "video-sink", video_bin->get(), nullptr);
  }
  auto audio_bin = make_audio_bin(player->volume);
  if (!audio_bin) {
    return std::unexpected(audio_bin.error());
  }
  if (!seek_test_mode) {
    g_object_set(player->playbin.get(), "audio-sink", audio_bin->get(), nullptr);
  }
  player->bus_cells = std::make_shared<UrlBusCells>();
  player->bus.reset(gst_element_get_bus(player->playbin.get()));
  if (player->bus) {
    // The player joins the thread before its bus and cells go.
    UrlPlayer* owner = player.get();
    auto started = player->bus_thread.start("cast-url-bus", [owner] {
      run_url_player_bus(owner->bus_thread, owner->bus.get(), *owner->bus_cells);
    });
    if (!started) {
      return std::unexpected("url 总线线程启动失败: " + started.error());
    }
  }
  return player;
}

UrlOutcome play_url(UrlPlayer& player, const std::string& address) {
  if (auto allowed = check_scheme(address); !allowed) {
    return allowed;
  }
  if (auto stopped = stop_url_playback(player); !stopped) {
    return stopped;
  }
  clear_picture(player);
  {
    std::lock_guard lock(player.uri_mutex);
    player.uri = address;
  }
  player.bus_cells->eos.store(false);
  player.bus_cells->error.store(false);
  player.bus_cells->buffering_percent.store(0);
  player.loaded.store(true);
  player.start_sync_pending.store(true);
  g_object_set(player.playbin.get(), "uri", address.c_str(), nullptr);
  if (auto playing = set_state(player.playbin.get(), GST_STATE_PLAYING); !playing) {
    return std::unexpected("set_state(Playing) 失败: " + playing.error());
  }
  return {};
}

UrlOutcome resume_url_playback(UrlPlayer& player) {
  return set_state(player.playbin.get(), GST_STATE_PLAYING);
}

UrlOutcome pause_url_playback(UrlPlayer& player) {
  player.start_sync_pending.store(false);
  return set_state(player.playbin.get(), GST_STATE_PAUSED);
}

UrlOutcome stop_url_playback(UrlPlayer& player) {
  {
    std::lock_guard lock(player.uri_mutex);
    player.uri.clear();
  }
  player.loaded.store(false);
  player.start_sync_pending.store(false);
  UrlOutcome stopped = set_state(player.playbin.get(), GST_STATE_NULL);
  clear_picture(player);
  {
    std::lock_guard lock(player.video_size->mutex);
    player.video_size->size.reset();
  }
  return stopped;
}

UrlOutcome seek_url_playback(UrlPlayer& player, std::uint64_t target_ms) {
  const bool start_sync = player.start_sync_pending.exchange(false);
  GstElement* playbin = player.playbin.get();
  std::unique_ptr<GstQuery, base::GstMiniObjectUnref> query(gst_query_new_seeking(GST_FORMAT_TIME));
  gboolean seekable = FALSE;
  const gboolean answered = gst_element_query(playbin, query.get());
  if (answered) {
    gst_query_parse_seeking(query.get(), nullptr, &seekable, nullptr, nullptr);
  }
  if (!answered || !seekable) {
    url_player_log()->warn(
        "[Cast][url] seek 拒绝：流不可 seek（源未确认可拖动，如 HTTP 服务器不支持 "
        "Range）target={}ms",
        target_ms);
    return std::unexpected(std::string("流不可 seek"));
  }
  // From the end on there is nothing to play: such a seek sends the demuxer far into the file
  // and its streams' segments out of step (GStreamer's criticals), so it is refused.
  if (const auto duration = query_ms(playbin, true);
      duration && *duration > 0 && target_ms >= static_cast<std::uint64_t>(*duration)) {
    url_player_log()->warn("[Cast][url] seek 拒绝：目标超出媒体时长 target={}ms duration={}ms",
                           target_ms, *duration);
    return std::unexpected(std::string("seek 目标超出媒体时长"));
  }
  GstState current = GST_STATE_VOID_PENDING;
  GstState pending = GST_STATE_VOID_PENDING;
  const bool state_ok =
      gst_element_get_state(playbin, &current, &pending, 0) != GST_STATE_CHANGE_FAILURE;
  const std::int64_t before = query_ms(playbin, false).value_or(0);
  const auto target = static_cast<std::int64_t>(
      std::min<std::uint64_t>(target_ms, std::numeric_limits<std::int64_t>::max()));
  if (start_sync && current == GST_STATE_PLAYING && target >= 1 && target <= 2000 &&
      before <= 3000 && target <= before && before <= target + 1500) {
    url_player_log()->info("[Cast][url] 合并起播同步定位: current={}ms target={}ms", before,
                           target_ms);
    return {};
  }
  // Beyond what nanoseconds in a signed 64-bit value hold, the seek fails, not the process.
  constexpr std::uint64_t kMaxMs = std::numeric_limits<gint64>::max() / 1'000'000;
  const bool sought = target_ms <= kMaxMs &&
                      gst_element_seek_simple(
                          playbin, GST_FORMAT_TIME,
                          static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                          static_cast<gint64>(target_ms) * 1'000'000);
  const std::int64_t after = query_ms(playbin, false).value_or(0);
  url_player_log()->info(
      "[Cast][url] seek 诊断: state_ok={} current={} pending={} before={}ms target={}ms "
      "after={}ms result={}",
      state_ok, base::gst_state_name(current), base::gst_state_name(pending), before, target_ms,
      after, sought ? "ok" : "Failed to seek");
  if (!sought) {
    return std::unexpected(std::string("seek 失败: Failed to seek"));
  }
  return {};
}

UrlPlaybackSnapshot url_playback_snapshot(UrlPlayer& player) {
  UrlPlaybackSnapshot snapshot;
  if (player.bus_cells->eos.load()) {
    snapshot.state = records::CastPlaybackState::finished;
    return snapshot;
  }
  if (player.bus_cells->error.load()) {
    snapshot.state = records::CastPlaybackState::failed;
    return snapshot;
  }
  GstElement* playbin = player.playbin.get();
  GstState current = GST_STATE_VOID_PENDING;
  gst_element_get_state(playbin, &current, nullptr, 0);
  GST_OBJECT_LOCK(playbin);
  const GstState target = GST_STATE_TARGET(playbin);
  GST_OBJECT_UNLOCK(playbin);
  const std::uint64_t percent = player.bus_cells->buffering_percent.load();
  if (current == GST_STATE_PAUSED) {
    // Paused with PLAYING still its target is a flushing seek prerolling at its new place (or a
    // load's last step), not a pause: a sender shown "paused" there would offer to resume a clip
    // that goes on by itself.
    snapshot.state = percent >= 1 && percent <= 99 ? records::CastPlaybackState::buffering
                     : target == GST_STATE_PLAYING ? records::CastPlaybackState::preparing
                                                   : records::CastPlaybackState::paused;
  } else if (current == GST_STATE_PLAYING) {
    snapshot.state = records::CastPlaybackState::playing;
  } else {
    snapshot.state = player.loaded.load() ? records::CastPlaybackState::preparing
                                          : records::CastPlaybackState::stopped;
  }
  snapshot.position_ms = query_ms(playbin, false).value_or(-1);
  snapshot.duration_ms = query_ms(playbin, true).value_or(-1);
  if (percent != 0 && snapshot.duration_ms > 0) {
    snapshot.buffered_ms = snapshot.duration_ms * static_cast<std::int64_t>(percent) / 100;
  }
  return snapshot;
}

std::optional<UrlVideoSize> url_video_size(UrlPlayer& player) {
  std::lock_guard lock(player.video_size->mutex);
  return player.video_size->size;
}

void bind_url_video_target(UrlPlayer& player,
                           std::optional<receiver::UrlWindow> window,
                           std::int32_t width,
                           std::int32_t height) {
  UrlVideoTarget& target = *player.video_target;
  std::lock_guard lock(target.mutex);
  if (window) {
    target.window = window;
    target.width = width;
    target.height = height;
    if (target.last_sample) {
      receiver::present_url_frame(*window, width, height, target.last_sample.get());
    }
    return;
  }
  receiver::reset_url_presenter(target.window);
  target.window.reset();
  target.width = width;
  target.height = height;
  target.last_sample.reset();
}

}  // namespace velmora::cast
