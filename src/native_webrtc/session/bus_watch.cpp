// The bus watch's handler and its connection.
#include "native_webrtc/session/bus_watch.h"

#include <gst/gst.h>

namespace velmora::native_webrtc {

unsigned long connect_bus_watch(GstBus* bus,
                                std::optional<std::string_view> detail,
                                NativeWebRTCState& state,
                                std::string pipeline_name) {
  (void)bus;
  (void)detail;
  (void)state;
  (void)pipeline_name;
  return 0;
}

void disconnect_bus_watch(GstElement* pipeline) {
  (void)pipeline;
}

void native_webrtc_bus_watch(NativeWebRTCState& state,
                             const std::string& pipeline_name,
                             GstMessage* message) {
  (void)state;
  (void)pipeline_name;
  (void)message;
}

}  // namespace velmora::native_webrtc
