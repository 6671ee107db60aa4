// The default audio output device's identifier, which the phone receiver watches to re-pick
// its audio sink. On Linux: the PulseAudio default sink's name. COM has no part here.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velmora::audio_loopback {

// Nothing when no sound server answers within a second or it names no default sink. Opens and
// closes its own connection; blocks, any thread.
std::optional<std::string> default_audio_output_id();

// Whether the user's sound server takes a connection within `limit`. Opens and closes its own
// connection; blocks, any thread.
bool sound_server_answers(std::chrono::milliseconds limit);

}  // namespace velmora::audio_loopback
