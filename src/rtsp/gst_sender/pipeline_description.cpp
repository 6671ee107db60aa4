#include "rtsp/gst_sender/pipeline_description.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/fit_rect.h"
#include "platform/capture/capture.h"
#include "records/records/log_formatters.h"
#include "records/records/mirroring.h"

namespace velmora::rtsp {

namespace {

constexpr std::string_view kLoopbackFallback = "rtsp://127.0.0.1:8554/live/test";
constexpr std::uint32_t kAudioRate = 48000;
constexpr std::uint32_t kAudioChannels = 2;
constexpr std::uint32_t kAudioBitrate = 128000;

// An unsigned decimal with at most one leading "+"; nothing for any other character.
template <class Int>
std::optional<Int> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  Int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::uint32_t target_side(const std::optional<std::uint32_t>& value, std::uint32_t absent) {
  return value ? std::max<std::uint32_t>(*value, 16) : absent;
}

std::uint32_t bitrate_kbps(const std::optional<std::string>& bitrate) {
  std::uint32_t kbps = 6000;
  if (bitrate) {
    std::string_view text = *bitrate;
    while (text.ends_with('k')) {
      text.remove_suffix(1);
    }
    kbps = parse_unsigned<std::uint32_t>(text).value_or(6000);
  }
  return std::max<std::uint32_t>(kbps, 500);
}

std::string_view pixel_format(WindowsVideoEncoder encoder) {
  return encoder == WindowsVideoEncoder::x264enc ? "I420" : "NV12";
}

std::int32_t to_i32(std::uint32_t value) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(value, INT32_MAX));
}

std::pair<std::int32_t, std::int32_t> window_client_size(std::string_view source_id,
                                                         capture::Capture& screens) {
  if (!source_id.starts_with("window-")) {
    return {0, 0};
  }
  auto handle = parse_unsigned<std::uint32_t>(source_id.substr(7));
  if (!handle) {
    return {0, 0};
  }
  auto windows = screens.list_windows();
  if (!windows) {
    return {0, 0};
  }
  for (const auto& window : *windows) {
    if (static_cast<std::uint32_t>(window.id) == *handle && window.outer_width != 0 &&
        window.outer_height != 0) {
      return {to_i32(window.outer_width), to_i32(window.outer_height)};
    }
  }
  return {0, 0};
}

// The captured picture's size as the fit arithmetic sees it; the first rule that answers wins.
std::pair<std::int32_t, std::int32_t> source_size(const records::MirrorConfig& config,
                                                  const records::CapturePlan& plan,
                                                  capture::Capture& screens) {
  if (config.source_id) {
    auto window = window_client_size(*config.source_id, screens);
    if (window.first != 0) {
      return window;
    }
  }
  if (config.crop_w && config.crop_h && *config.crop_w != 0 && *config.crop_h != 0) {
    return {to_i32(*config.crop_w), to_i32(*config.crop_h)};
  }
  if (plan.monitor) {
    auto monitors = screens.list_monitors();
    if (monitors && *plan.monitor < monitors->size()) {
      const auto& monitor = (*monitors)[*plan.monitor];
      return {to_i32(std::max<std::uint32_t>(monitor.width, 1)),
              to_i32(std::max<std::uint32_t>(monitor.height, 1))};
    }
  }
  return {to_i32(config.width ? std::max<std::uint32_t>(*config.width, 1) : 1920),
          to_i32(config.height ? std::max<std::uint32_t>(*config.height, 1) : 1080)};
}

constexpr std::string_view kH264Tail =
    " ! video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au"
    " ! h264parse config-interval=-1"
    " ! video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au"
    " ! queue max-size-buffers=5 max-size-bytes=0 max-size-time=0 ! rtsp_sink.sink_0";

std::string encoder_segment(WindowsVideoEncoder encoder,
                            bool system_memory,
                            std::uint32_t kbps,
                            std::uint32_t gop,
                            std::string_view preset) {
  const std::string k = std::to_string(kbps);
  const std::string g = std::to_string(gop);
  if (encoder == WindowsVideoEncoder::x264enc) {
    return " ! x264enc tune=zerolatency speed-preset=" + std::string(preset) + " bitrate=" + k +
           " key-int-max=" + g +
           " bframes=0 ref=1 rc-lookahead=0 sync-lookahead=0 option-string=repeat-headers=1"
           " aud=true ! h264parse config-interval=-1 ! queue max-size-buffers=5 max-size-bytes=0"
           " max-size-time=0 ! rtsp_sink.sink_0";
  }
  // NVENC takes D3D11 memory only; in system memory the Media Foundation segment stands in.
  if (encoder == WindowsVideoEncoder::mfh264enc || system_memory) {
    return " ! mfh264enc bitrate=" + k + " rc-mode=cbr low-latency=true gop-size=" + g +
           " ref=1 cabac=false" + std::string(kH264Tail);
  }
  return " ! nvd3d11h264enc bitrate=" + k + " max-bitrate=" + k + " vbv-buffer-size=" + k +
         " gop-size=" + g +
         " bframes=0 rc-lookahead=0 zerolatency=true aud=true repeat-sequence-header=true"
         " preset=low-latency tune=ultra-low-latency rc-mode=cbr" +
         std::string(kH264Tail);
}

std::string audio_branch(WindowsAudioEncoder encoder) {
  const std::string head = "wasapisrc loopback=true low-latency=true ! queue "
                           "max-size-time=100000000 max-size-buffers=0 max-size-bytes=0 "
                           "leaky=downstream ! audioconvert ! audioresample ! audio/x-raw,";
  const std::string rate_channels =
      "rate=" + std::to_string(kAudioRate) + ",channels=" + std::to_string(kAudioChannels);
  const std::string bitrate = " bitrate=" + std::to_string(kAudioBitrate);
  const std::string tail = " ! queue max-size-buffers=5 max-size-bytes=0 max-size-time=0 ! "
                           "rtsp_sink.sink_1";
  switch (encoder) {
  case WindowsAudioEncoder::mfaacenc:
    return head + "format=S16LE," + rate_channels + " ! mfaacenc" + bitrate + " ! aacparse" + tail;
  case WindowsAudioEncoder::avenc_aac:
    return head + "format=F32LE," + rate_channels + " ! avenc_aac" + bitrate + " ! aacparse" + tail;
  case WindowsAudioEncoder::opusenc:
    break;
  }
  return head + rate_channels + " ! opusenc" + bitrate + tail;
}

// The port text after the authority's last ":", "8554" when it has none.
std::string_view port_text(std::string_view authority) {
  auto colon = authority.rfind(':');
  return colon == std::string_view::npos ? std::string_view("8554") : authority.substr(colon + 1);
}

bool is_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string build_windows_rtsp_pipeline(std::string_view rtsp_url,
                                        const records::MirrorConfig& config,
                                        WindowsVideoEncoder video_encoder,
                                        std::optional<WindowsAudioEncoder> audio_encoder,
                                        const records::CapturePlan& plan,
                                        capture::Capture& screens) {
  const std::uint32_t width = target_side(config.width, 1920);
  const std::uint32_t height = target_side(config.height, 1080);
  const std::uint32_t fps = config.framerate ? std::max<std::uint32_t>(*config.framerate, 1) : 30;
  const std::uint32_t kbps = bitrate_kbps(config.bitrate);
  const bool motion = config.rtsp_profile == "motion";
  const std::uint32_t gop = motion ? std::max<std::uint32_t>(fps / 2, 1) : fps;
  const std::string_view preset = motion ? "ultrafast" : "veryfast";
  const std::string_view fit_mode = config.fit_mode == "fill" || config.fit_mode == "cover"
                                        ? std::string_view(*config.fit_mode)
                                        : std::string_view("contain");
  const auto [src_width, src_height] = source_size(config, plan, screens);

  std::string video = plan.source;
  const std::string frame_rate = std::to_string(fps);
  if (plan.use_gdi) {
    video += " ! video/x-raw,framerate=" + frame_rate +
             "/1 ! queue max-size-time=150000000 max-size-buffers=0 max-size-bytes=0 "
             "leaky=downstream ! videoconvert ! ";
  } else {
    video += " ! video/x-raw(memory:D3D11Memory),framerate=" + frame_rate +
             "/1 ! queue max-size-time=150000000 max-size-buffers=0 max-size-bytes=0 "
             "leaky=downstream ! d3d11download ! videoconvert ! ";
  }
  if (plan.crop) {
    video += *plan.crop + " ! ";
  }
  video += "videoscale ! ";
  video +=
      build_fit_filter(fit_mode, src_width, src_height, width, height, pixel_format(video_encoder));
  video += encoder_segment(video_encoder, plan.use_gdi, kbps, gop, preset);

  const std::string sink =
      "rtspclientsink name=rtsp_sink location=" + build_local_publish_url(rtsp_url) +
      " protocols=tcp latency=0 rtx-time=0 publish-clock-mode=none";
  if (!audio_encoder) {
    return video + " " + sink;
  }
  return video + " " + audio_branch(*audio_encoder) + " " + sink;
}

std::string build_fit_filter(std::string_view fit_mode,
                             std::int32_t src_width,
                             std::int32_t src_height,
                             std::uint32_t target_width,
                             std::uint32_t target_height,
                             std::string_view pixel_format) {
  const std::string format(pixel_format);
  const std::string w = std::to_string(target_width);
  const std::string h = std::to_string(target_height);
  if (fit_mode == "fill") {
    return "video/x-raw,format=" + format + ",width=" + w + ",height=" + h;
  }
  const base::FitRect rect = base::compute_fit_rect(fit_mode, src_width, src_height,
                                                    to_i32(target_width), to_i32(target_height));
  const std::string rw = std::to_string(rect.width);
  const std::string rh = std::to_string(rect.height);
  return "video/x-raw,format=" + format + ",width=" + rw + ",height=" + rh +
         ",pixel-aspect-ratio=1/1 ! compositor name=fit_comp background=black sink_0::xpos=" +
         std::to_string(rect.x) + " sink_0::ypos=" + std::to_string(rect.y) +
         " sink_0::width=" + rw + " sink_0::height=" + rh + " ! video/x-raw,format=" + format +
         ",width=" + w + ",height=" + h + ",pixel-aspect-ratio=1/1";
}

std::optional<std::pair<std::string, std::string>> split_rtsp_url(std::string_view rtsp_url) {
  constexpr std::string_view kScheme = "rtsp://";
  if (!rtsp_url.starts_with(kScheme)) {
    return std::nullopt;
  }
  std::string_view rest = rtsp_url.substr(kScheme.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  return std::pair{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

std::string build_local_publish_url(std::string_view rtsp_url) {
  auto split = split_rtsp_url(rtsp_url);
  if (!split) {
    return std::string(kLoopbackFallback);
  }
  return "rtsp://127.0.0.1:" + std::string(port_text(split->first)) + "/" + split->second;
}

std::expected<std::string, std::string> checked_local_publish_url(std::string_view rtsp_url) {
  std::string local = build_local_publish_url(rtsp_url);
  // Both parts come from the caller's address and end up in a launch text and a request line.
  auto split = split_rtsp_url(local);
  std::string_view port = port_text(split->first);
  const bool port_ok =
      !port.empty() && port.size() <= 5 &&
      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  const bool path_ok = std::all_of(split->second.begin(), split->second.end(), is_path_char);
  if (!port_ok || !path_ok) {
    return std::unexpected("invalid rtsp url: " + local);
  }
  return local;
}

std::string sidecar_not_ready_hint(std::string_view name) {
  return std::string(name) +
         " sidecar is not ready on Windows. Run `powershell -ExecutionPolicy Bypass -File "
         "scripts/setup_windows_binaries.ps1` first so the teammate-built ZLMediaKit MediaServer "
         "and other Windows binaries are copied into `src/bin`.";
}

}  // namespace velmora::rtsp
