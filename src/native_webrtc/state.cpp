// The state's construction and end.
#include "native_webrtc/state.h"

#include "native_webrtc/launch/launch_policy.h"

namespace velmora::native_webrtc {

NativeWebRTCState::NativeWebRTCState(StateDeps deps_in) : deps(std::move(deps_in)) {
}

NativeWebRTCState::~NativeWebRTCState() {
  auto held = pipeline.lock();
  if (held && **held) {
    gst_element_set_state((*held)->get(), GST_STATE_NULL);
  }
}

std::string now_text(const NativeWebRTCState& state) {
  return format_utc_rfc3339(state.clock.wall_now());
}

base::GstPtr<GstElement> take_ref(Locked<base::GstPtr<GstElement>>& member) {
  auto held = member.lock();
  if (!held || !**held) {
    return nullptr;
  }
  return base::GstPtr<GstElement>(GST_ELEMENT(gst_object_ref((*held)->get())));
}

}  // namespace velmora::native_webrtc
