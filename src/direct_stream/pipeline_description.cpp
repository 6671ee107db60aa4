// Texts are written exactly as the television-side tooling and the logs expect them; the
// caps strings stand in double quotes so the launch-line parser keeps their commas.
#include "direct_stream/pipeline_description.h"

#include <algorithm>

#include <fmt/format.h>

#include "direct_stream/pipeline_log.h"

namespace velmora::direct_stream {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

constexpr std::string_view kByteStreamCaps =
    "video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au";

}  // namespace

ContentModeValues content_mode_values(const std::optional<std::string>& mode, std::uint32_t fps) {
  ContentModeValues values;
  const bool game = mode && *mode == "game";
  values.low_latency = !(mode && (*mode == "movie" || *mode == "office"));
  values.gop = std::max<std::uint32_t>(game ? fps / 2 : fps, 1);
  values.speed_preset = game ? "ultrafast" : "veryfast";
  return values;
}

std::expected<CaptureBackend, std::string>
choose_capture_backend(const std::optional<std::string>& capture_mode,
                       const std::optional<std::string>& risk_reason) {
  const std::string requested = capture_mode.value_or("auto");
  if (requested == "d3d11") {
    if (risk_reason) {
      pipeline_log()->warn(
          "pontiro-tcp | compatibility mode overrides saved d3d11 capture with gdi ({})",
          *risk_reason);
      return CaptureBackend::gdi;
    }
    return CaptureBackend::d3d11;
  }
  if (requested == "gdi" || requested == "auto") {
    return CaptureBackend::gdi;
  }
  return std::unexpected(fmt::format("Unsupported Direct capture mode: {}", requested));
}

std::string_view capture_factory(CaptureBackend backend) {
  return backend == CaptureBackend::d3d11 ? "d3d11screencapturesrc" : "gdiscreencapsrc";
}

std::string_view effective_capture_mode(CaptureBackend backend) {
  return backend == CaptureBackend::d3d11 ? "d3d11" : "gdi";
}

std::expected<std::string, std::string>
choose_video_encoder(const std::optional<std::string>& capture_mode,
                     const std::optional<std::string>& encoder,
                     const std::optional<std::string>& risk_reason) {
  if (capture_mode.value_or("auto") == "auto" || risk_reason) {
    if (encoder && *encoder == "mfh264enc") {
      pipeline_log()->warn(
          "pontiro-tcp | compatibility mode overrides saved mfh264enc with x264enc");
    }
    return std::string("x264enc");
  }
  if (!encoder || *encoder == "x264enc") {
    return std::string("x264enc");
  }
  if (*encoder == "mfh264enc") {
    return std::string("mfh264enc");
  }
  return std::unexpected(fmt::format("Unsupported Direct encoder: {}", *encoder));
}

bool legacy_scale_requested(const std::optional<std::string>& value) {
  if (!value) {
    return false;
  }
  const auto lower = ascii_lower(*value);
  return lower == "1" || lower == "on" || lower == "true";
}

std::string_view scaling_order(bool legacy) {
  return legacy ? "videoconvert ! videoscale" : "videoscale ! videoconvert";
}

std::string_view raw_video_format(std::string_view encoder_factory) {
  return encoder_factory == "mfh264enc" ? "NV12" : "I420";
}

std::string capture_segment(CaptureBackend backend,
                            std::string_view source,
                            std::string_view crop,
                            std::uint32_t fps,
                            bool legacy_scale) {
  if (backend == CaptureBackend::d3d11) {
    return fmt::format("{} ! video/x-raw(memory:D3D11Memory),framerate={}/1 ! d3d11download ! "
                       "videoconvert ! videoscale !",
                       source, fps);
  }
  const auto order = scaling_order(legacy_scale);
  pipeline_log()->info("pontiro-tcp | GDI 缩放顺序: {} (legacy={})", order, legacy_scale);
  const std::string crop_text = crop.empty() ? std::string() : fmt::format(" ! {}", crop);
  return fmt::format("{}{} ! videorate ! video/x-raw,framerate={}/1 ! {} !", source, crop_text, fps,
                     order);
}

std::string fit_segment(std::string_view format,
                        const base::FitRect& fit,
                        std::uint32_t output_width,
                        std::uint32_t output_height) {
  return fmt::format(
      "capsfilter name=precompose_scale_caps "
      "caps=\"video/x-raw,format={0},width={1},height={2},pixel-aspect-ratio=1/1\""
      " ! compositor name=fit_comp background=black sink_0::xpos={3} sink_0::ypos={4} "
      "sink_0::width={1} sink_0::height={2}"
      " ! capsfilter name=fit_outcaps "
      "caps=\"video/x-raw,format={0},width={5},height={6},pixel-aspect-ratio=1/1\"",
      format, fit.width, fit.height, fit.x, fit.y, output_width, output_height);
}

std::string encoder_segment(std::string_view encoder_factory,
                            std::uint32_t kbps,
                            const ContentModeValues& values) {
  if (encoder_factory == "mfh264enc") {
    return fmt::format("mfh264enc name=video_enc bitrate={0} max-bitrate={0} rc-mode=cbr "
                       "low-latency={1} gop-size={2} ref=1 cabac=false ! {3} ! h264parse "
                       "config-interval=-1 ! {3} !",
                       kbps, values.low_latency, values.gop, kByteStreamCaps);
  }
  return fmt::format("x264enc name=video_enc tune=zerolatency speed-preset={} bitrate={} "
                     "key-int-max={} bframes=0 ref=1 rc-lookahead=0 sync-lookahead=0 "
                     "option-string=repeat-headers=1 aud=true ! h264parse config-interval=-1 ! "
                     "{} !",
                     values.speed_preset, kbps, values.gop, kByteStreamCaps);
}

std::string
video_description(std::string_view capture, std::string_view fit, std::string_view encoder) {
  return fmt::format("{} {} ! {} appsink name=video_sink sync=false async=false drop=true "
                     "max-buffers=3",
                     capture, fit, encoder);
}

}  // namespace velmora::direct_stream
