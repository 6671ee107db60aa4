// Caps are parsed and the element found before anything is set.
#include "native_webrtc/rate_caps.h"

#include <optional>

#include "base/gst_caps_filter.h"
#include "base/gst_ptr.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

std::string system_memory_caps(std::uint32_t fps) {
  return "video/x-raw,framerate=" + std::to_string(fps) + "/1";
}

// Writes the caps to the named filter. `what` names the filter in the parse failure.
std::expected<void, std::string> write_caps(GstElement* pipeline,
                                            const char* element_name,
                                            const std::string& text,
                                            const char* what) {
  base::GstCapsPtr caps(gst_caps_from_string(text.c_str()));
  if (!caps) {
    // GStreamer's caps parser gives no error of its own.
    return std::unexpected(std::string("Failed to parse ") + what + " `" + text +
                           "`: GStreamer could not parse the caps text");
  }
  base::GstPtr<GstElement> filter(pipeline != nullptr && GST_IS_BIN(pipeline)
                                      ? gst_bin_get_by_name(GST_BIN(pipeline), element_name)
                                      : nullptr);
  if (!filter) {
    return std::unexpected(std::string(element_name) + " element not found");
  }
  base::set_filter_caps(filter.get(), caps.get());
  return {};
}

}  // namespace

std::expected<json::Value, std::string> set_capture_rate_caps(NativeWebRTCState& state,
                                                              GstElement* pipeline,
                                                              std::uint32_t fps,
                                                              std::string_view reason) {
  std::optional<records::NativeWebRTCConfig> config;
  {
    auto held = state.config.lock();
    if (!held) {
      return std::unexpected(config_lock_error());
    }
    config = **held;
  }
  if (!config) {
    return std::unexpected(std::string("Native WebRTC config not found"));
  }
  bool gdi = config->capture_backend == "gdi";
  std::string text =
      gdi ? system_memory_caps(fps)
          : "video/x-raw(memory:D3D11Memory),framerate=" + std::to_string(fps) + "/1";
  if (auto written = write_caps(pipeline, "capture_rate_caps", text, "capture rate caps");
      !written) {
    return std::unexpected(written.error());
  }
  return json::Value{{"reason", reason},
                     {"target_fps", fps},
                     {"capture_backend", gdi ? "gdi" : "d3d11"},
                     {"caps", text}};
}

std::expected<json::Value, std::string>
set_preencode_rate_caps(GstElement* pipeline, std::uint32_t fps, std::string_view reason) {
  std::string text = system_memory_caps(fps);
  if (auto written = write_caps(pipeline, "preencode_rate_caps", text, "preencode rate caps");
      !written) {
    return std::unexpected(written.error());
  }
  return json::Value{{"reason", reason}, {"target_fps", fps}, {"caps", text}};
}

}  // namespace velmora::native_webrtc
