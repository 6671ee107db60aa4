// Backend, compensation and encoder are decided once per build; nothing switches them later.
#include "direct_stream/audio_capture.h"

namespace velmora::direct_stream {

std::string_view audio_capture_backend_name(AudioCaptureBackend backend) {
  return backend == AudioCaptureBackend::process_loopback ? "process_loopback" : "device_loopback";
}

AudioCaptureOverride parse_audio_capture_override(std::optional<std::string_view>) {
  return AudioCaptureOverride::automatic;
}

bool audio_compensation_disabled(std::optional<std::string_view>) {
  return false;
}

bool audio_compensation_disabled() {
  return false;
}

AudioCaptureHost current_audio_capture_host() {
  return {};
}

std::string direct_audio_text(const AudioTextRequest& request) {
  return direct_audio_text(request, current_audio_capture_host());
}

std::string direct_audio_text(const AudioTextRequest&, const AudioCaptureHost&) {
  return {};
}

bool probe_audio_capture() {
  return false;
}

bool probe_process_loopback(std::uint32_t process_id) {
  return probe_process_loopback(process_id, 0);
}

bool probe_process_loopback(std::uint32_t, std::uint32_t) {
  return false;
}

}  // namespace velmora::direct_stream
