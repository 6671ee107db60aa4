// The pieces of the direct pipeline's launch text: capture backend and encoder choice, the
// content-mode settings, and the capture, fit, encoder and sink segments of the video path.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/fit_rect.h"
#include "direct_stream/capture_geometry.h"

namespace velmora::direct_stream {

// Settings that follow the request's content mode ("game", "movie", "office", ...).
struct ContentModeValues {
  bool low_latency = true;
  std::uint32_t gop = 1;
  std::string speed_preset;
};

ContentModeValues content_mode_values(const std::optional<std::string>& mode, std::uint32_t fps);

// "d3d11", "gdi" or "auto" (absent); a graphics-risk reason turns d3d11 into gdi with a warning.
// Any other text, capitals included, is refused with the user's message.
std::expected<CaptureBackend, std::string>
choose_capture_backend(const std::optional<std::string>& capture_mode,
                       const std::optional<std::string>& risk_reason);

// The element factory of a backend and its name in the log ("d3d11" or "gdi").
std::string_view capture_factory(CaptureBackend backend);
std::string_view effective_capture_mode(CaptureBackend backend);

// The encoder factory: x264enc for "auto" capture or a risky host (warning when mfh264enc was
// asked for), else the request's "mfh264enc" or "x264enc" (x264enc when absent).
std::expected<std::string, std::string>
choose_video_encoder(const std::optional<std::string>& capture_mode,
                     const std::optional<std::string>& encoder,
                     const std::optional<std::string>& risk_reason);

// QZC_DIRECT_LEGACY_SCALE's value: "1", "on" or "true" in any case.
bool legacy_scale_requested(const std::optional<std::string>& value);

std::string_view scaling_order(bool legacy);

// NV12 for mfh264enc, I420 otherwise.
std::string_view raw_video_format(std::string_view encoder_factory);

// Source (with the crop of a GDI window, empty otherwise) up to the fit segment, ending in "!".
// The GDI form logs its scaling order.
std::string capture_segment(CaptureBackend backend,
                            std::string_view source,
                            std::string_view crop,
                            std::uint32_t fps,
                            bool legacy_scale);

// Scale to the fit size, place it on a black canvas of the output size.
std::string fit_segment(std::string_view format,
                        const base::FitRect& fit,
                        std::uint32_t output_width,
                        std::uint32_t output_height);

// Encoder, parser and byte-stream caps, ending in "!".
std::string encoder_segment(std::string_view encoder_factory,
                            std::uint32_t kbps,
                            const ContentModeValues& values);

// The whole video path, ending in the video appsink.
std::string
video_description(std::string_view capture, std::string_view fit, std::string_view encoder);

}  // namespace velmora::direct_stream
