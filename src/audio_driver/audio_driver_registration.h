// Registers the virtual audio driver commands with the application's resource folder.
#pragma once

#include "app/backend.h"

namespace velmora::audio_driver {

void register_audio_driver(app::FeatureRegistration& site);

}  // namespace velmora::audio_driver
