// Each part of the RTSP road registers its own commands and steps from here.
#include "rtsp/rtsp_registration.h"

namespace velmora::rtsp {

void register_rtsp(app::FeatureRegistration& site) {
  (void)site;
}

}  // namespace velmora::rtsp
