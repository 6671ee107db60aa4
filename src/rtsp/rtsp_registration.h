// The RTSP road's place in the application: its commands and its start-up and exit steps.
#pragma once

#include "app/backend.h"

namespace velmora::rtsp {

// Registers the mirroring commands, the smoke test and the media-server steps. Main thread,
// before the loop runs.
void register_rtsp(app::FeatureRegistration& site);

}  // namespace velmora::rtsp
