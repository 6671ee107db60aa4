// The running cast engine as the rest of the application drives it: start and stop of its two
// receiver-library instances, its merged status and metadata, playback control and video
// routing. The engine behind it is shared between the event loop, commands and the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "records/records/receiver_status.h"

namespace velmora::cast {

using CastOutcome = std::expected<void, std::string>;

// What an engine is built with; the cast receiver's start fills it for each start.
struct CastEngineConfig {
  std::string device_name;
  std::string bind_ip;
  std::filesystem::path identity_folder;  // where the receiver identity file lives
  std::string quality;
  std::uint32_t frame_rate = 30;
  bool dlna_enabled = true;
  bool airplay_enabled = true;
};

// A playback control request for one session, as cast_playback_control builds it.
struct CastPlay {
  friend bool operator==(const CastPlay&, const CastPlay&) = default;
};

struct CastPause {
  friend bool operator==(const CastPause&, const CastPause&) = default;
};

struct CastSeek {
  std::uint64_t position_ms = 0;
  friend bool operator==(const CastSeek&, const CastSeek&) = default;
};

struct CastVolume {
  double level = 1.0;  // already clamped to 0.0..1.0
  friend bool operator==(const CastVolume&, const CastVolume&) = default;
};

struct CastMute {
  bool muted = false;
  friend bool operator==(const CastMute&, const CastMute&) = default;
};

struct CastStop {
  friend bool operator==(const CastStop&, const CastStop&) = default;
};

using CastControl = std::variant<CastPlay, CastPause, CastSeek, CastVolume, CastMute, CastStop>;

// An X window id to draw into; 0 is none.
using CastWindow = std::uint64_t;

// Every operation may be called from any thread and with no CastState lock held; the ones that
// call into the receiver library block while it works (run them on the blocking pool).
class CastBackend {
public:
  virtual ~CastBackend() = default;

  // Creates and starts the library instances; a second start while they run does nothing.
  virtual CastOutcome start_cast_instances() = 0;

  // Stops both instances, waiting at most `timeout_ms` for each to confirm its clean-up; an
  // error says a clean-up was not confirmed.
  virtual CastOutcome stop_cast_instances(std::uint32_t timeout_ms) = 0;

  // supported and enabled are both true here; callers replace enabled with the user's switch.
  virtual records::CastReceiverStatus cast_status() = 0;

  // What the library holds newer than `after_revision`, without waiting for a change.
  virtual std::optional<records::CastPlaybackMetadata>
  cast_metadata_json(std::uint64_t after_revision) = 0;

  // Hands the control for the session named by `token` (decimal digits) to the instance of
  // `protocol`.
  virtual CastOutcome control_cast_playback(records::CastProtocol protocol,
                                            const std::string& token,
                                            const CastControl& control) = 0;

  // Ends the current AirPlay or DLNA playback; the engine keeps running.
  virtual CastOutcome end_cast_playback() = 0;

  // Routes the current playback's pictures to `window` (0 removes every target).
  virtual void bind_video_target(CastWindow window, std::uint32_t width, std::uint32_t height) = 0;

  // The "mute" property of the engine's audio outputs.
  virtual void set_playback_muted(bool muted) = 0;
};

using CastBackendPtr = std::shared_ptr<CastBackend>;

// Builds one engine per start; a failure counts as an engine that failed to start.
using CastBackendFactory =
    std::function<std::expected<CastBackendPtr, std::string>(const CastEngineConfig&)>;

}  // namespace velmora::cast
