// Child program output to the log, the web user interface and the debug report hook.
#include "rtsp/log_forwarder.h"

namespace velmora::rtsp {

std::optional<ForwardedLine> forward_child_event(std::string_view, const ChildEvent&) {
  return std::nullopt;
}

std::string mask_secret_values(std::string_view text) {
  return std::string(text);
}

void spawn_log_forwarder(const RtspHost&, ChildOutput, std::string, std::string) {
}

}  // namespace velmora::rtsp
