#include "rtsp/gst_sender/pipeline_description.h"

namespace velmora::rtsp {

std::string sidecar_not_ready_hint(std::string_view name) {
  return std::string(name);
}

}  // namespace velmora::rtsp
