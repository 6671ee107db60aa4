// Each part of the RTSP road registers its own commands and steps from here.
#include "rtsp/rtsp_registration.h"

#include "rtsp/host.h"
#include "rtsp/media_server.h"
#include "rtsp/mirroring_commands.h"
#include "rtsp/readiness_commands.h"

namespace velmora::rtsp {

void register_rtsp(app::FeatureRegistration& site) {
  const RtspHost host = make_rtsp_host(site.app);
  register_rtsp_readiness_commands(site.commands,
                                   {.blocking = &site.app.runtime.blocking(), .api = [host] {
                                      return media_server_api(host);
                                    }});
  register_mirroring_commands(site.commands, host);
}

}  // namespace velmora::rtsp
