// The system output volume that device-loopback capture records after. On Linux the default
// PulseAudio sink stands in for the default render endpoint.
#pragma once

#include <optional>

namespace velmora::audio_loopback {

// The default output's volume in decibels (the loudest channel, so a balance setting does not
// lower it), or nothing when no sound server answers within a second or the level is not finite
// (volume at zero). Opens and closes its own connection on every call; any thread.
std::optional<float> read_master_volume_db();

}  // namespace velmora::audio_loopback
