// The front's logger: every line of the stable DLNA front goes to this one module path.
#pragma once

#include "logging/logging.h"

namespace velmora::cast::stable_dlna {

// "velmoracast_desktop::receiver::cast::stable_dlna".
logging::LoggerPtr front_log();

}  // namespace velmora::cast::stable_dlna
