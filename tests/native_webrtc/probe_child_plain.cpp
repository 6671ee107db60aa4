// A program that links the probe child but not our elements: GStreamer is initialised plainly,
// so gdiscreencapsrc is missing. argv[1] picks the start-up: "plain", "no-init" (the
// initialisation fails) or "no-root" (a source folder without a parent).
#include <string_view>

#include <gst/gst.h>

#include "native_webrtc/probe_child.h"

int main(int argc, char** argv) {
  using namespace velmora::native_webrtc;
  const std::string_view how = argc > 1 ? argv[1] : "plain";
  ProbeChildDeps deps{.init_gstreamer = [how]() -> std::expected<void, std::string> {
                        if (how == "no-init" || !gst_init_check(nullptr, nullptr, nullptr)) {
                          return std::unexpected(std::string("not initialised"));
                        }
                        return {};
                      },
                      .source_folder = how == "no-root" ? "/" : "/opt/velmora-build/src"};
  return native_webrtc_probe_main(deps).value_or(3);
}
