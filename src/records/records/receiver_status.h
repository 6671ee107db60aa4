// Status records of the phone receiver and the AirPlay/DLNA cast receiver, as the web user
// interface receives them in events and command answers (compact, camelCase keys).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record.h"
#include "records/records/json_record.h"

namespace velmora::records {

enum class CastReceiverPhase { idle, starting, running, stopping, failed };
enum class CastPlaybackKind { none, audio, video, mirror };
enum class CastPlaybackSource { none, url, realtime };
enum class CastPlaybackState {
  idle,
  preparing,
  buffering,
  playing,
  paused,
  seeking,
  finished,
  stopped,
  failed
};
enum class CastProtocol { dlna, airplay };

// A cast-engine instance; only named in log lines.
enum class CastInstanceKind { airplay, dlna };

// "AirPlay" or "Dlna", also the suffix of the "cast-preempt-" work name.
std::string_view cast_instance_kind_log_text(CastInstanceKind kind);

struct CastPlaybackStatus {
  bool active = false;
  std::string token;
  CastPlaybackKind kind = CastPlaybackKind::none;
  CastPlaybackSource source = CastPlaybackSource::none;
  std::optional<CastProtocol> protocol;
  CastPlaybackState state = CastPlaybackState::idle;
  // Flag bits defined by the cast receiver.
  std::uint32_t controls = 0;
  std::int64_t position_ms = 0;
  std::int64_t duration_ms = 0;
  double volume = 0;
  bool muted = false;
  bool has_video = false;
  std::uint32_t video_width = 0;
  std::uint32_t video_height = 0;
  double video_fps = 0;
};

// Payload of "cast-receiver-status": the event loop compares the written text, so an
// unchanged record must give identical bytes.
struct CastReceiverStatus {
  bool supported = false;
  bool enabled = false;
  CastReceiverPhase phase = CastReceiverPhase::idle;
  std::string device_name;
  std::string bind_ip;
  std::vector<CastProtocol> protocols;
  std::optional<std::string> error;
  CastPlaybackStatus playback;
};

// get_cast_metadata answers this, or null when there is none.
struct CastPlaybackMetadata {
  std::uint64_t revision = 0;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> lyrics;
  std::optional<std::string> artwork_data_url;
  std::optional<std::string> artwork_url;
  std::optional<std::int64_t> position_ms;
  std::optional<std::int64_t> duration_ms;
};

struct RemoteTextState {
  bool focused = false;
  std::string text;
  std::int32_t cursor = 0;
};

struct RemoteControlStatus {
  bool connected = false;
  bool authenticated = false;
  bool enabled = false;
  bool accessibility_enabled = false;
  bool ime_enabled = false;
  bool ime_selected = false;
  std::optional<RemoteTextState> text_state;
  std::uint64_t text_state_revision = 0;
  std::optional<std::string> error;
  std::optional<std::string> error_operation;
  std::uint64_t last_touch_seq = 0;
  std::string last_touch_status;
};

struct ReceiverPointerState {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool over_receiver = false;
  bool over_cast_surface = false;
  bool cast_surface_pressed = false;
  std::int32_t cast_surface_x = 0;
  std::int32_t cast_surface_y = 0;
  bool left_down = false;
  bool left_pressed = false;
  bool left_released = false;
  bool right_pressed = false;
  bool middle_pressed = false;
  bool surface_pressed = false;
  bool surface_released = false;
  bool inside_phone = false;
  double phone_x = 0;
  double phone_y = 0;
  std::int32_t wheel_delta = 0;
};

struct ReceiverWindowState {
  bool fullscreen = false;
  bool vertical_fullscreen = false;
};

// The phone receiver's status; the member defaults are its initial value.
struct ReceiverStatus {
  std::string phase = "stopped";
  std::string label = "未启动";
  std::optional<std::string> bind_ip;
  std::optional<std::uint16_t> signaling_port;
  std::optional<std::string> ssid;
  bool connected = false;
  std::optional<std::string> error;

  // Compact text, every key written, absent values as null.
  std::string serialize() const;
};

ReceiverStatus default_receiver_status();

// The answer of get_receiver_status.
std::string encode_receiver_status(ReceiverStatus status);

}  // namespace velmora::records

template <>
struct velmora::json::EnumTraits<velmora::records::CastReceiverPhase> {
  using E = velmora::records::CastReceiverPhase;
  static constexpr std::array<Variant<E>, 5> kVariants{{
      {E::idle, "idle", "Idle"},
      {E::starting, "starting", "Starting"},
      {E::running, "running", "Running"},
      {E::stopping, "stopping", "Stopping"},
      {E::failed, "failed", "Failed"},
  }};
};

template <>
struct velmora::json::EnumTraits<velmora::records::CastPlaybackKind> {
  using E = velmora::records::CastPlaybackKind;
  static constexpr std::array<Variant<E>, 4> kVariants{{
      {E::none, "none", "None"},
      {E::audio, "audio", "Audio"},
      {E::video, "video", "Video"},
      {E::mirror, "mirror", "Mirror"},
  }};
};

template <>
struct velmora::json::EnumTraits<velmora::records::CastPlaybackSource> {
  using E = velmora::records::CastPlaybackSource;
  static constexpr std::array<Variant<E>, 3> kVariants{{
      {E::none, "none", "None"},
      {E::url, "url", "Url"},
      {E::realtime, "realtime", "Realtime"},
  }};
};

template <>
struct velmora::json::EnumTraits<velmora::records::CastPlaybackState> {
  using E = velmora::records::CastPlaybackState;
  static constexpr std::array<Variant<E>, 9> kVariants{{
      {E::idle, "idle", "Idle"},
      {E::preparing, "preparing", "Preparing"},
      {E::buffering, "buffering", "Buffering"},
      {E::playing, "playing", "Playing"},
      {E::paused, "paused", "Paused"},
      {E::seeking, "seeking", "Seeking"},
      {E::finished, "finished", "Finished"},
      {E::stopped, "stopped", "Stopped"},
      {E::failed, "failed", "Failed"},
  }};
};

template <>
struct velmora::json::EnumTraits<velmora::records::CastProtocol> {
  using E = velmora::records::CastProtocol;
  static constexpr std::array<Variant<E>, 2> kVariants{{
      {E::dlna, "dlna", "Dlna"},
      {E::airplay, "airplay", "Airplay"},
  }};
};

VELMORA_RECORDS_JSON(CastPlaybackStatus,
                     field("active", &R::active),
                     field("token", &R::token),
                     field("kind", &R::kind),
                     field("source", &R::source),
                     field("protocol", &R::protocol),
                     field("state", &R::state),
                     field("controls", &R::controls),
                     field("positionMs", &R::position_ms),
                     field("durationMs", &R::duration_ms),
                     field("volume", &R::volume),
                     field("muted", &R::muted),
                     field("hasVideo", &R::has_video),
                     field("videoWidth", &R::video_width),
                     field("videoHeight", &R::video_height),
                     field("videoFps", &R::video_fps));

VELMORA_RECORDS_JSON(CastReceiverStatus,
                     field("supported", &R::supported),
                     field("enabled", &R::enabled),
                     field("phase", &R::phase),
                     field("deviceName", &R::device_name),
                     field("bindIp", &R::bind_ip),
                     field("protocols", &R::protocols),
                     field("error", &R::error),
                     field("playback", &R::playback));

VELMORA_RECORDS_JSON(CastPlaybackMetadata,
                     field("revision", &R::revision),
                     field("title", &R::title),
                     field("artist", &R::artist),
                     field("album", &R::album),
                     field("lyrics", &R::lyrics),
                     field("artworkDataUrl", &R::artwork_data_url),
                     field("artworkUrl", &R::artwork_url),
                     field("positionMs", &R::position_ms),
                     field("durationMs", &R::duration_ms));

VELMORA_RECORDS_JSON(RemoteTextState,
                     field("focused", &R::focused),
                     field("text", &R::text),
                     field("cursor", &R::cursor));

VELMORA_RECORDS_JSON(RemoteControlStatus,
                     field("connected", &R::connected),
                     field("authenticated", &R::authenticated),
                     field("enabled", &R::enabled),
                     field("accessibilityEnabled", &R::accessibility_enabled),
                     field("imeEnabled", &R::ime_enabled),
                     field("imeSelected", &R::ime_selected),
                     field("textState", &R::text_state),
                     field("textStateRevision", &R::text_state_revision),
                     field("error", &R::error),
                     field("errorOperation", &R::error_operation),
                     field("lastTouchSeq", &R::last_touch_seq),
                     field("lastTouchStatus", &R::last_touch_status));

VELMORA_RECORDS_JSON(ReceiverPointerState,
                     field("x", &R::x),
                     field("y", &R::y),
                     field("overReceiver", &R::over_receiver),
                     field("overCastSurface", &R::over_cast_surface),
                     field("castSurfacePressed", &R::cast_surface_pressed),
                     field("castSurfaceX", &R::cast_surface_x),
                     field("castSurfaceY", &R::cast_surface_y),
                     field("leftDown", &R::left_down),
                     field("leftPressed", &R::left_pressed),
                     field("leftReleased", &R::left_released),
                     field("rightPressed", &R::right_pressed),
                     field("middlePressed", &R::middle_pressed),
                     field("surfacePressed", &R::surface_pressed),
                     field("surfaceReleased", &R::surface_released),
                     field("insidePhone", &R::inside_phone),
                     field("phoneX", &R::phone_x),
                     field("phoneY", &R::phone_y),
                     field("wheelDelta", &R::wheel_delta));

VELMORA_RECORDS_JSON(ReceiverWindowState,
                     field("fullscreen", &R::fullscreen),
                     field("verticalFullscreen", &R::vertical_fullscreen));

VELMORA_RECORDS_JSON(ReceiverStatus,
                     field("phase", &R::phase),
                     field("label", &R::label),
                     field("bindIp", &R::bind_ip),
                     field("signalingPort", &R::signaling_port),
                     field("ssid", &R::ssid),
                     field("connected", &R::connected),
                     field("error", &R::error));
