// The package comes from the same resource folder as the RTSP road's resources.
#include "audio_driver/audio_driver_registration.h"

#include "audio_driver/audio_driver.h"
#include "rtsp/host.h"

namespace velmora::audio_driver {

void register_audio_driver(app::FeatureRegistration& site) {
  const rtsp::RtspHost host = rtsp::make_rtsp_host(site.app);
  register_audio_driver_commands(site.commands, {.bundle = std::filesystem::path(kDriverBundle),
                                                 .resource_dir = host.paths.resource_dir,
                                                 .project_dir = host.paths.project_dir});
}

}  // namespace velmora::audio_driver
