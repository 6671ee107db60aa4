// Each part of the RTSP road registers its own commands and steps from here.
#include "rtsp/rtsp_registration.h"

#include "rtsp/readiness_commands.h"

namespace velmora::rtsp {

void register_rtsp(app::FeatureRegistration& site) {
  register_rtsp_readiness_commands(site.commands, {.blocking = &site.app.runtime.blocking()});
}

}  // namespace velmora::rtsp
