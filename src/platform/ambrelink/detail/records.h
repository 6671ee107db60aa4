// The library's own table of the boundary records: byte offsets, read and written through
// memcpy, so nothing here depends on how the program declares its structs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ambrelink::records {

template <typename T>
T read(const void* record, std::size_t offset) {
  T value{};
  std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
  return value;
}

template <typename T>
void write(void* record, std::size_t offset, T value) {
  std::memcpy(static_cast<char*>(record) + offset, &value, sizeof value);
}

inline constexpr std::size_t kSize = 0;
inline constexpr std::size_t kVersion = 4;

namespace capabilities {
inline constexpr std::size_t kLevel = 8;
}  // namespace capabilities

namespace config {
inline constexpr std::size_t kName = 8;
inline constexpr std::size_t kIdentity = 16;
inline constexpr std::size_t kBind = 24;
inline constexpr std::size_t kProtocol = 32;
inline constexpr std::size_t kPort = 36;
inline constexpr std::size_t kReserved40 = 40;
inline constexpr std::size_t kCallbacksPresent = 44;
inline constexpr std::size_t kReserved48 = 48;
inline constexpr std::size_t kValue52 = 52;
inline constexpr std::size_t kReserved56 = 56;
inline constexpr std::size_t kSecret = 64;
inline constexpr std::size_t kSecretLength = 72;
inline constexpr std::size_t kReserved76 = 76;
inline constexpr std::size_t kCallbacks = 80;
inline constexpr std::size_t kWidth = 88;
inline constexpr std::size_t kHeight = 92;
inline constexpr std::size_t kValue96 = 96;
inline constexpr std::size_t kFrameRate = 100;
}  // namespace config

namespace callbacks {
inline constexpr std::size_t kMask = 8;
inline constexpr std::size_t kCount = 16;
inline constexpr std::size_t kValue24 = 24;
inline constexpr std::size_t kContext = 32;
inline constexpr std::size_t kCommand = 40;
inline constexpr std::size_t kOperationResult = 48;
inline constexpr std::size_t kCancel = 56;
inline constexpr std::size_t kMediaSample = 64;
inline constexpr std::size_t kPlaybackReport = 72;
}  // namespace callbacks

namespace status {
inline constexpr std::size_t kState = 8;
inline constexpr std::size_t kHasError = 12;
}  // namespace status

namespace playback_info {
inline constexpr std::size_t kToken = 8;
inline constexpr std::size_t kMediaKind = 16;
inline constexpr std::size_t kControls = 20;
inline constexpr std::size_t kSource = 24;
inline constexpr std::size_t kProtocol = 64;
inline constexpr std::size_t kState = 68;
inline constexpr std::size_t kHasVideo = 72;
inline constexpr std::size_t kMuted = 76;
inline constexpr std::size_t kPosition = 80;
inline constexpr std::size_t kDuration = 88;
inline constexpr std::size_t kVolume = 96;
}  // namespace playback_info

namespace video_metrics {
inline constexpr std::size_t kWidth = 8;
inline constexpr std::size_t kHeight = 12;
inline constexpr std::size_t kFps = 32;
inline constexpr std::size_t kValidity = 44;
}  // namespace video_metrics

namespace control {
inline constexpr std::size_t kToken = 8;
inline constexpr std::size_t kAction = 16;
inline constexpr std::size_t kReserved20 = 20;
inline constexpr std::size_t kSeek = 24;
inline constexpr std::size_t kValue = 32;
}  // namespace control

// Records the library lays out for the callbacks.
namespace command {
inline constexpr std::size_t kRecordSize = 80;
inline constexpr std::size_t kOperationId = 8;
inline constexpr std::size_t kToken = 16;
inline constexpr std::size_t kKind = 24;
inline constexpr std::size_t kSeek = 32;
inline constexpr std::size_t kVolume = 40;
inline constexpr std::size_t kMute = 48;
inline constexpr std::size_t kTrackCount = 52;
inline constexpr std::size_t kTracks = 56;
inline constexpr std::size_t kUrl = 64;
inline constexpr std::size_t kUrlLength = 72;
}  // namespace command

namespace track {
inline constexpr std::size_t kRecordSize = 40;
inline constexpr std::size_t kId = 0;
inline constexpr std::size_t kCodec = 4;
inline constexpr std::size_t kSampleRate = 16;
inline constexpr std::size_t kChannels = 20;
inline constexpr std::size_t kConfig = 24;
inline constexpr std::size_t kConfigLength = 32;
}  // namespace track

namespace sample {
inline constexpr std::size_t kRecordSize = 48;
inline constexpr std::size_t kTrack = 8;
inline constexpr std::size_t kTimestamp = 16;
inline constexpr std::size_t kData = 32;
inline constexpr std::size_t kLength = 40;
}  // namespace sample

namespace report {
inline constexpr std::size_t kRecordSize = 64;
inline constexpr std::size_t kToken = 8;
inline constexpr std::size_t kState = 16;
inline constexpr std::size_t kReserved20 = 20;
inline constexpr std::size_t kPosition = 24;
inline constexpr std::size_t kDuration = 32;
inline constexpr std::size_t kBuffered = 40;
inline constexpr std::size_t kVolume = 48;
inline constexpr std::size_t kMuted = 56;
}  // namespace report

// Command kinds the library sends.
enum class CommandKind : std::int32_t {
  open_url = 1,
  open_realtime = 2,
  update_tracks = 3,
  flush = 4,
  play = 5,
  pause = 6,
  seek = 7,
  set_volume = 8,
  set_mute = 9,
  stop = 11,
  close = 12,
};

}  // namespace ambrelink::records
