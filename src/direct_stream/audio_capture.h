// The audio half of the direct pipeline: which loopback source records the computer's sound,
// whether a gain stage follows the system volume, which AAC encoder; and the two probes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::direct_stream {

enum class AudioCaptureBackend { process_loopback, device_loopback };

// "process_loopback" or "device_loopback", the names the log uses.
std::string_view audio_capture_backend_name(AudioCaptureBackend backend);

// What QZC_DIRECT_AUDIO_CAPTURE asks for (compared in small letters; anything else: automatic).
enum class AudioCaptureOverride { automatic, device, process };

AudioCaptureOverride parse_audio_capture_override(std::optional<std::string_view> value);

// True when QZC_DIRECT_AUDIO_COMPENSATE is "0", "off" or "false" in small letters.
bool audio_compensation_disabled(std::optional<std::string_view> value);
bool audio_compensation_disabled();

// Process loopback needs this Windows build or later.
inline constexpr std::uint32_t kMinProcessLoopbackBuild = 20348;

// The facts the audio choice depends on, read once per pipeline build.
struct AudioCaptureHost {
  std::uint32_t process_id = 0;
  std::uint32_t os_build = 0;  // 0 when the version query fails (always on Linux)
  bool has_wasapi2src = false;
  bool has_mfaacenc = false;
};

// This process, the host's build number and the GStreamer registry. GStreamer must be
// initialised.
AudioCaptureHost current_audio_capture_host();

// What the audio text logs about the video half beside it.
struct AudioTextRequest {
  std::optional<std::string> requested_capture_mode;  // logged as "auto" when absent
  std::string video_encoder;                          // the effective encoder factory
};

// The text the pipeline builder appends to its launch description; it begins with a space.
// Reads both QZC_DIRECT_AUDIO_* variables, may run the process-loopback probe, logs the choice.
// Never fails: a missing element shows when the whole description is parsed.
std::string direct_audio_text(const AudioTextRequest& request);
std::string direct_audio_text(const AudioTextRequest& request, const AudioCaptureHost& host);

// True when a device-loopback capture of the default output can be started. Blocks up to about
// 1.5 s; GStreamer must be initialised. Failures are logged warnings, never raised.
bool probe_audio_capture();

// True when process-loopback capture works for `process_id`. The first form asks the host for
// its build number. Blocks up to about 1.5 s; GStreamer must be initialised.
bool probe_process_loopback(std::uint32_t process_id);
bool probe_process_loopback(std::uint32_t process_id, std::uint32_t os_build);

}  // namespace velmora::direct_stream
