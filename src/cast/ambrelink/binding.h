// The program's side of the receiver library: its thirteen calls wrapped as fallible C++ calls,
// with the records it builds and reads laid out byte by byte. Every call may come from any thread;
// calls on one instance are serialised by the caller (the backend's instance lock).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace velmora::cast::ambrelink {

using LibraryHandle = std::uint64_t;

// A non-zero library result, or one of the program's own codes below.
struct AmbrelinkError {
  std::int32_t code = 0;

  // "Ambrelink result " and the code in decimal.
  std::string text() const;
};

template <class T = void>
using AmbrelinkResult = std::expected<T, AmbrelinkError>;

inline constexpr std::int32_t kBadTextOrSize = -1;
inline constexpr std::int32_t kCapabilityTooLow = -2;
inline constexpr std::int32_t kTooManySizeRetries = -4;
inline constexpr std::int32_t kBadOutput = -6;

// Creation needs a level above this one.
inline constexpr std::uint32_t kMinimumCapabilityLevel = 65545;
inline constexpr std::uint32_t kCopyLimit = 1048576;

enum class LibraryProtocol : std::uint32_t { dlna = 1, airplay = 2 };

using IdentitySecret = std::array<std::uint8_t, 32>;

// What one instance is created with; texts must not contain NUL.
struct InstanceConfig {
  std::string receiver_name;
  std::string identity_id;
  std::string bind_address;
  LibraryProtocol protocol = LibraryProtocol::dlna;
  std::uint16_t port = 0;
  std::optional<IdentitySecret> secret;
  std::string quality;  // exactly "720p" gives 1280x720, anything else 1920x1080
  std::uint32_t frame_rate = 30;
};

// The context pointer and the five callbacks handed over in the callback table.
struct CallbackTable {
  void* context = nullptr;
  std::int32_t (*command)(void* context, const void* command) = nullptr;
  std::int32_t (*operation_result)(void* context, std::uint64_t operation_id) = nullptr;
  std::int32_t (*cancel)(void* context, std::uint64_t operation_id) = nullptr;
  std::int32_t (*media_sample)(void* context, const void* sample) = nullptr;
  std::int32_t (*playback_report)(void* context, void* report) = nullptr;
};

// Capabilities check, then creation; the handle is non-zero. `callbacks` may be null.
AmbrelinkResult<LibraryHandle> receiver_create(const InstanceConfig& config,
                                               const CallbackTable* callbacks);

AmbrelinkResult<> receiver_start(LibraryHandle handle);

struct LibraryStatus {
  std::uint32_t state = 0;  // 1 starting, 2 running, 3 stopping, 4 failed, else idle
  bool has_error = false;
};

AmbrelinkResult<LibraryStatus> receiver_get_status(LibraryHandle handle);

struct LibraryPlaybackInfo {
  std::uint64_t token = 0;
  std::uint32_t kind = 0;
  std::uint32_t controls = 0;
  std::uint32_t source = 0;
  std::uint32_t protocol = 0;
  std::uint32_t state = 0;
  bool has_video = false;
  bool muted = false;
  std::uint64_t position_ms = 0;
  std::uint64_t duration_ms = 0;
  double volume = 0;
};

AmbrelinkResult<LibraryPlaybackInfo> receiver_get_playback_info(LibraryHandle handle);

struct LibraryVideoMetrics {
  std::optional<std::uint32_t> width;  // with height, when the library marks them valid
  std::optional<std::uint32_t> height;
  std::optional<double> fps;
};

AmbrelinkResult<LibraryVideoMetrics> receiver_get_video_metrics(LibraryHandle handle);

enum class ControlAction : std::uint32_t { play = 1, pause, seek, volume, mute, stop };

struct LibraryControl {
  std::uint64_t token = 0;
  ControlAction action = ControlAction::play;
  std::uint64_t seek_ms = 0;
  double value = 0;
};

AmbrelinkResult<> receiver_control_playback(LibraryHandle handle, const LibraryControl& control);

AmbrelinkResult<> receiver_request_end_playback(LibraryHandle handle);

// The instance's error text; empty when the library has none or answers sizes out of range.
std::string receiver_copy_error(LibraryHandle handle);

struct MetadataCopy {
  std::string json;
  std::uint64_t revision = 0;
};

// Metadata newer than `after_revision`; none when there is nothing newer.
AmbrelinkResult<std::optional<MetadataCopy>> receiver_copy_metadata_json(LibraryHandle handle,
                                                                         std::uint64_t after);

// Request stop, wait for it, destroy: stops at the first failure, leaving `handle` set.
AmbrelinkResult<> receiver_teardown(LibraryHandle& handle, std::uint32_t timeout_ms);

}  // namespace velmora::cast::ambrelink
