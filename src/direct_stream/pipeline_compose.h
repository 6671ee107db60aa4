// The direct pipeline's whole launch description for one request: capture backend and encoder
// choice, capture geometry, the fit, the encoder settings and, with audio, the audio branch.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "direct_stream/audio_capture.h"
#include "direct_stream/capture_geometry.h"
#include "platform/capture/capture.h"
#include "records/records/mirroring.h"

namespace velmora::direct_stream {

// What the build reads of the host; tests replace parts.
struct DirectPipelineHost {
  // The graphics-risk reason; read once per build.
  std::function<std::optional<std::string>()> graphics_risk_reason;
  // An environment variable's value (QZC_DIRECT_LEGACY_SCALE).
  std::function<std::optional<std::string>(const char*)> env;
  // Makes one unnamed element of `factory` and releases it; the error is the reason it failed.
  std::function<std::expected<void, std::string>(std::string_view factory)> try_element;
  // The audio branch appended to the description (it begins with a space).
  std::function<std::string(const AudioTextRequest&)> audio_text;
  // Monitors and windows for the capture geometry.
  std::shared_ptr<capture::Capture> capture;
};

// The process's graphics verdict, environment, GStreamer registry, audio choice and display.
// GStreamer must be initialised before the functions are called.
DirectPipelineHost default_pipeline_host();

struct DirectDescriptionRequest {
  const records::MirrorConfig* capture = nullptr;  // borrowed
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t bitrate_kbps = 0;
  std::optional<std::string> mode;
  std::optional<std::string> capture_mode;
  std::optional<std::string> encoder;
  bool with_audio = false;
};

struct DirectDescription {
  std::string text;
  std::string encoder_factory;  // "x264enc" or "mfh264enc"
  FrameSize captured;           // what the fit scales from
  FrameSize output;
};

// Builds the text and logs the choices as it goes; fails with the user's message for an
// unknown capture mode or encoder, a missing element, or an unusable GDI window geometry.
std::expected<DirectDescription, std::string>
compose_direct_description(const DirectDescriptionRequest& request, const DirectPipelineHost& host);

}  // namespace velmora::direct_stream
