// The probe child: the first failing step decides the verdict; the result is written whatever
// happened, and a failed write changes nothing about the exit code.
#include "native_webrtc/probe_child.h"

#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "gst_runtime/env.h"
#include "gst_runtime/scan_child.h"
#include "gst_runtime/startup.h"
#include "logging/logging.h"
#include "native_webrtc/encoder.h"
#include "native_webrtc/launch/launch_policy.h"
#include "native_webrtc/session/description.h"
#include "records/app_paths.h"

namespace velmora::native_webrtc {

namespace fs = std::filesystem;

namespace {

struct ProbeRequest {
  std::optional<std::string> encoder;
  std::optional<std::string> capture_backend;
  std::optional<std::string> capture_api;
  std::optional<std::string> strategy;
  std::optional<std::string> result_path;
};

ProbeRequest read_request() {
  return {.encoder = gst::env_text("QZ_NATIVE_WEBRTC_PROBE_ENCODER"),
          .capture_backend = gst::env_text("QZ_NATIVE_WEBRTC_PROBE_CAPTURE_BACKEND"),
          .capture_api = gst::env_text("QZ_NATIVE_WEBRTC_PROBE_CAPTURE_API"),
          .strategy = gst::env_text("QZ_NATIVE_WEBRTC_PROBE_STRATEGY"),
          .result_path = gst::env_text("QZ_NATIVE_WEBRTC_PROBE_RESULT")};
}

records::NativeWebRTCConfig probe_config(const ProbeRequest& request) {
  records::NativeWebRTCConfig config;
  config.device_id = "probe";
  config.source_width = 1920;
  config.source_height = 1080;
  config.width = 1280;
  config.height = 720;
  config.framerate = 15;
  config.bitrate_kbps = 2500;
  config.audio_enabled = false;
  config.monitor_index = 0;
  config.fit_mode = "contain";
  config.mode = "office";
  config.content_hint = "text";
  config.preferred_encoder = request.encoder;
  config.capture_backend = request.capture_backend;
  config.capture_api = request.capture_api;
  config.compatibility_strategy = request.strategy;
  return config;
}

// The monitor is always the first one: the probe asks whether capture works at all.
std::expected<std::string, std::string> probe_pipeline_text(const ProbeRequest& request) {
  if (request.capture_backend == "gdi") {
    return "gdiscreencapsrc monitor=0 do-timestamp=true cursor=false num-buffers=1 ! "
           "video/x-raw,framerate=15/1 ! queue max-size-buffers=2 leaky=downstream ! "
           "videoconvert ! fakesink sync=false";
  }
  std::string api;
  if (request.capture_api) {
    // Anything but one plain token would let the value add elements or properties.
    if (!is_plain_capture_api(*request.capture_api)) {
      return std::unexpected("Probe pipeline parse failed: invalid capture_api value \"" +
                             *request.capture_api + "\"");
    }
    api = " capture-api=" + *request.capture_api;
  }
  return "d3d11screencapturesrc monitor-index=0" + api +
         " do-timestamp=true show-cursor=false num-buffers=1 ! "
         "video/x-raw(memory:D3D11Memory),framerate=15/1 ! "
         "queue max-size-buffers=2 leaky=downstream ! d3d11download ! videoconvert ! "
         "fakesink sync=false";
}

std::expected<void, std::string> run_pipeline(const std::string& text,
                                              std::chrono::milliseconds run_for) {
  base::GErrorPtr error;
  GstElement* parsed = gst_parse_launch(text.c_str(), base::out_ptr(error));
  if (parsed == nullptr || error) {
    if (parsed != nullptr) {
      gst_object_unref(gst_object_ref_sink(parsed));
    }
    return std::unexpected("Probe pipeline parse failed: " +
                           base::error_text(error, "unknown error"));
  }
  base::GstPtr<GstElement> element(GST_ELEMENT(gst_object_ref_sink(parsed)));
  if (!GST_IS_PIPELINE(element.get())) {
    return std::unexpected("Probe pipeline cast failed");
  }
  std::expected<void, std::string> outcome;
  if (gst_element_set_state(element.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    outcome = std::unexpected("Probe pipeline failed to start: StateChangeError");
  } else {
    // A source that fails after an asynchronous start only says so on the bus.
    base::GstBusPtr bus(gst_element_get_bus(element.get()));
    base::GstMessagePtr message(gst_bus_timed_pop_filtered(
        bus.get(), static_cast<GstClockTime>(run_for.count()) * GST_MSECOND, GST_MESSAGE_ERROR));
    if (message) {
      base::GErrorPtr bus_error;
      gst_message_parse_error(message.get(), base::out_ptr(bus_error), nullptr);
      outcome = std::unexpected("Probe pipeline failed to start: " +
                                base::error_text(bus_error, "unknown error"));
    }
  }
  gst_element_set_state(element.get(), GST_STATE_NULL);
  return outcome;
}

std::expected<void, std::string> probe(const ProbeChildDeps& deps, const ProbeRequest& request) {
  if (!deps.init_gstreamer || !deps.init_gstreamer()) {
    return std::unexpected("Failed to initialize GStreamer");
  }
  if (!deps.source_folder.has_parent_path() ||
      deps.source_folder.parent_path() == deps.source_folder) {
    return std::unexpected("Failed to resolve project root for probe");
  }
  gst::prepare_gstreamer_env(deps.source_folder.parent_path());

  GstRegistry* registry = gst_registry_get();
  if (auto choice = select_video_encoder(registry, probe_config(request), "baseline"); !choice) {
    return std::unexpected(choice.error());
  }
  if (request.capture_backend == "gdi") {
    base::GstPtr<GstPluginFeature> feature(
        gst_registry_lookup_feature(registry, "gdiscreencapsrc"));
    if (!feature) {
      return std::unexpected(
          std::string("Probe capture backend gdi is unavailable: missing gdiscreencapsrc"));
    }
  }
  auto text = probe_pipeline_text(request);
  if (!text) {
    return std::unexpected(text.error());
  }
  return run_pipeline(*text, deps.run_for);
}

void write_result(const ProbeRequest& request, const records::NativeWebRTCProbeResult& result) {
  if (!request.result_path) {
    return;
  }
  fs::path path(*request.result_path);
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      return;
    }
  }
  (void)paths::write_private_file(path, records::write_probe_result_pretty(result));
}

}  // namespace

ProbeChildDeps default_probe_child_deps() {
  return {.init_gstreamer = [] { return gst::init_gstreamer_once(); },
          .source_folder = fs::path(VELMORA_BUILD_SOURCE_FOLDER)};
}

std::optional<int> native_webrtc_probe_main(const ProbeChildDeps& deps) {
  if (gst::env_text("QZ_NATIVE_WEBRTC_PROBE_MODE") != "1") {
    return std::nullopt;
  }
  // The child prints nothing: the start-up's log lines would go to standard error.
  logging::install_sinks({}, spdlog::level::off);
  const ProbeRequest request = read_request();
  auto outcome = probe(deps, request);
  records::NativeWebRTCProbeResult result{
      .strategy_id = request.strategy.value_or("windows_probe_default"),
      .success = outcome.has_value(),
      .error = outcome ? std::nullopt : std::optional<std::string>(outcome.error()),
      .capture_backend = request.capture_backend,
      .capture_api = request.capture_api,
      .preferred_encoder = request.encoder,
      .generated_at = format_utc_rfc3339(std::chrono::system_clock::now())};
  write_result(request, result);
  return outcome ? 0 : 2;
}

std::optional<int> native_webrtc_probe_main() {
  return native_webrtc_probe_main(default_probe_child_deps());
}

}  // namespace velmora::native_webrtc
