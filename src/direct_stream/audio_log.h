// The log the audio half of the direct pipeline writes under (the pipeline module's target).
#pragma once

#include "logging/logging.h"

namespace velmora::direct_stream {

const logging::LoggerPtr& audio_log();

}  // namespace velmora::direct_stream
