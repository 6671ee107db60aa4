// The steps run in a fixed order because each one's log line tells the support team what the
// previous ones decided.
#include "direct_stream/pipeline_compose.h"

#include <cstdlib>

#include <fmt/format.h>
#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "direct_stream/pipeline_description.h"
#include "direct_stream/pipeline_log.h"
#include "native_webrtc/launch/graphics_guard.h"

namespace velmora::direct_stream {

namespace {

std::expected<void, std::string> try_gst_element(std::string_view factory) {
  const std::string name(factory);
  base::GstPtr<GstElementFactory> found(gst_element_factory_find(name.c_str()));
  if (!found) {
    return std::unexpected(fmt::format("no element factory \"{}\" is registered", name));
  }
  GstElement* element = gst_element_factory_create(found.get(), nullptr);
  if (element == nullptr) {
    return std::unexpected(fmt::format("element \"{}\" could not be created", name));
  }
  gst_object_unref(gst_object_ref_sink(element));
  return {};
}

}  // namespace

DirectPipelineHost default_pipeline_host() {
  DirectPipelineHost host;
  host.graphics_risk_reason = [] { return native_webrtc::high_risk_graphics_reason(); };
  host.env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  host.try_element = try_gst_element;
  host.audio_text = [](const AudioTextRequest& request) { return direct_audio_text(request); };
  host.capture = capture::make_capture();
  return host;
}

std::expected<DirectDescription, std::string>
compose_direct_description(const DirectDescriptionRequest& request, const DirectPipelineHost& host) {
  const records::MirrorConfig& capture = *request.capture;
  const FrameSize output{request.width, request.height};

  const std::uint32_t monitor_index =
      resolve_monitor_index(capture, host.capture->list_monitors());
  pipeline_log()->info("{}", resolved_capture_line(capture, monitor_index));

  const ContentModeValues values = content_mode_values(request.mode, request.fps);

  const std::optional<std::string> risk = host.graphics_risk_reason();
  auto backend = choose_capture_backend(request.capture_mode, risk);
  if (!backend) {
    return std::unexpected(backend.error());
  }
  const auto capture_element = capture_factory(*backend);
  if (auto made = host.try_element(capture_element); !made) {
    return std::unexpected(
        fmt::format("Direct capture backend {} is unavailable: {}", capture_element, made.error()));
  }

  auto encoder = choose_video_encoder(request.capture_mode, request.encoder, risk);
  if (!encoder) {
    return std::unexpected(encoder.error());
  }
  if (auto made = host.try_element(*encoder); !made) {
    return std::unexpected(
        fmt::format("Direct encoder {} is unavailable: {}", *encoder, made.error()));
  }
  pipeline_log()->info("pontiro-tcp | effective_capture_mode={} effective_encoder={} "
                       "pipeline_contains_d3d11={} pipeline_contains_mfh264enc={} "
                       "requested_capture_mode={} capture_guard={}",
                       effective_capture_mode(*backend), *encoder,
                       *backend == CaptureBackend::d3d11, *encoder == "mfh264enc",
                       request.capture_mode.value_or("auto"), risk.value_or("none"));

  auto source = build_capture_source(capture, *backend, monitor_index, *host.capture, output);
  if (!source) {
    return std::unexpected(source.error());
  }
  const base::FitRect fit = capture_fit_rect(capture.fit_mode, source->captured, output);
  const bool legacy = legacy_scale_requested(host.env("QZC_DIRECT_LEGACY_SCALE"));

  DirectDescription out;
  out.text = video_description(
      capture_segment(*backend, source->element, source->crop.value_or(""), request.fps, legacy),
      fit_segment(raw_video_format(*encoder), fit, output.width, output.height),
      encoder_segment(*encoder, request.bitrate_kbps, values));
  if (request.with_audio) {
    out.text += host.audio_text(AudioTextRequest{request.capture_mode, *encoder});
  }
  out.encoder_factory = *encoder;
  out.captured = source->captured;
  out.output = output;
  return out;
}

}  // namespace velmora::direct_stream
