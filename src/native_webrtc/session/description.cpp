// The launch text, piece by piece in the order the pipeline runs.
#include "native_webrtc/session/description.h"

#include <algorithm>
#include <charconv>

#include "native_webrtc/encoder.h"
#include "native_webrtc/fit_layout.h"

namespace velmora::native_webrtc {

// The parser reads an unquoted property value up to a blank or "!": only the element's own
// kind of value may go in.
bool is_plain_capture_api(std::string_view value) {
  return !value.empty() && std::ranges::all_of(value, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

namespace {

constexpr std::string_view kWindowPrefix = "window-";

constexpr std::string_view kSnapshotBranch =
    "tee name=preencode_snapshot_tee preencode_snapshot_tee. ! queue leaky=downstream "
    "max-size-buffers=1 max-size-bytes=0 max-size-time=0 ! videoconvert ! capsfilter "
    "name=preencode_snapshot_caps caps=video/x-raw,format=BGRA,pixel-aspect-ratio=1/1 ! identity "
    "name=preencode_snapshot_tap signal-handoffs=true silent=true ! fakesink sync=false "
    "async=false preencode_snapshot_tee. !";

bool is_window_source(const records::NativeWebRTCConfig& config) {
  return config.source_id && config.source_id->starts_with(kWindowPrefix);
}

// The number after "window-", 0 when the rest is not an unsigned decimal.
std::uint64_t window_number(const std::string& source_id) {
  std::string_view digits = std::string_view(source_id).substr(kWindowPrefix.size());
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return 0;
  }
  return number;
}

std::string capture_source(const DescriptionPlan& plan) {
  const auto& config = plan.effective;
  const std::string api_suffix = config.capture_api ? " capture-api=" + *config.capture_api : "";
  const std::uint32_t monitor_index = config.monitor_index.value_or(0);
  if (plan.backend == "gdi") {
    return "gdiscreencapsrc monitor=" + std::to_string(monitor_index) +
           " do-timestamp=true cursor=true";
  }
  constexpr std::string_view kTail = " do-timestamp=true show-cursor=true";
  if (is_window_source(config)) {
    return "d3d11screencapturesrc window-handle=" +
           std::to_string(window_number(*config.source_id)) +
           (api_suffix.empty() ? std::string(" capture-api=wgc") : api_suffix) + std::string(kTail);
  }
  if (config.monitor_handle) {
    return "d3d11screencapturesrc monitor-handle=" + std::to_string(*config.monitor_handle) +
           api_suffix + std::string(kTail);
  }
  return "d3d11screencapturesrc monitor-index=" + std::to_string(monitor_index) + api_suffix +
         std::string(kTail);
}

std::string probe(std::string_view name, bool verbose) {
  return "identity name=" + std::string(name) + " silent=" + (verbose ? "false" : "true");
}

// The layout's runtime value, the fallback when it is absent or not an integer.
std::int64_t runtime_int(const json::Value& layout, const char* key, std::int64_t fallback) {
  auto runtime = layout.find("runtime");
  if (runtime == layout.end() || !runtime->is_object()) {
    return fallback;
  }
  auto value = runtime->find(key);
  if (value == runtime->end() || !value->is_number_integer()) {
    return fallback;
  }
  return value->get<std::int64_t>();
}

}  // namespace

std::expected<SenderDescription, std::string>
build_sender_description(const DescriptionPlan& plan) {
  const auto& config = plan.effective;
  const bool gdi = plan.backend == "gdi";
  if (gdi && is_window_source(config)) {
    return std::unexpected(std::string(kGdiWindowRefusal));
  }
  SenderDescription out;
  out.capture_src = capture_source(plan);
  const std::string rate = std::to_string(config.framerate) + "/1";
  out.capture_rate_caps =
      (gdi ? "video/x-raw,framerate=" : "video/x-raw(memory:D3D11Memory),framerate=") + rate;
  out.video_queue_segment = std::string("queue name=video_input_queue leaky=downstream ") +
                            (plan.low_latency_mode ? "max-size-buffers=2" : "max-size-buffers=3") +
                            " max-size-bytes=0 max-size-time=0";
  out.rtp_queue_segment =
      plan.low_latency_mode
          ? "queue name=rtp_output_queue leaky=downstream max-size-time=0 max-size-buffers=0 "
            "max-size-bytes=262144"
          : "queue name=rtp_output_queue max-size-time=500000000 max-size-buffers=0 "
            "max-size-bytes=0";
  out.sender_preenc_probe = probe("sender_preenc_probe", plan.sender_verbose_logs);
  out.sender_encoded_probe = probe("sender_encoded_probe", plan.sender_verbose_logs);
  out.sender_rtp_probe = probe("sender_rtp_probe", plan.sender_verbose_logs);
  if (config.audio_enabled) {
    out.audio_chain = build_audio_branch(plan.low_latency_mode);
  }

  out.fit_mode = config.fit_mode.value_or("contain");
  const auto width = static_cast<std::int32_t>(config.width);
  const auto height = static_cast<std::int32_t>(config.height);
  FitLayout fit =
      compute_fit_layout(out.fit_mode, width, height, plan.source_width, plan.source_height);
  out.video_fit_segment = std::move(fit.pipeline_fragment);
  out.layout = std::move(fit.layout);
  const std::int64_t fit_width = runtime_int(out.layout, "fit_width", width);
  const std::int64_t fit_height = runtime_int(out.layout, "fit_height", height);

  const std::string rate_filter =
      "videorate drop-only=true name=preencode_videorate ! capsfilter name=preencode_rate_caps "
      "caps=video/x-raw,framerate=" +
      rate;
  if (plan.snapshot_elements_available && plan.snapshot_path) {
    out.preencode_segment = std::string(kSnapshotBranch) + " " + rate_filter;
    out.snapshot_path = plan.snapshot_path;
  } else {
    out.preencode_segment = rate_filter;
  }

  std::string text =
      "webrtcbin name=webrtc bundle-policy=max-bundle async-handling=true latency=0 ";
  text += out.capture_src;
  text += " ! capsfilter name=capture_rate_caps caps=";
  text += out.capture_rate_caps;
  text += " ! ";
  text += out.video_queue_segment;
  text += gdi ? " ! videoconvert" : " ! d3d11download ! videoconvert";
  text += " ! videoscale name=precompose_videoscale add-borders=false ! capsfilter "
          "name=precompose_scale_caps caps=video/x-raw,width=";
  text += std::to_string(fit_width);
  text += ",height=";
  text += std::to_string(fit_height);
  text += ",pixel-aspect-ratio=1/1 ! ";
  text += out.video_fit_segment;
  text += " ! ";
  text += out.preencode_segment;
  text += " ! ";
  text += out.sender_preenc_probe + " ! " + plan.encoder_element;
  text += " ! h264parse name=h264parse config-interval=-1 ! ";
  text += out.sender_encoded_probe;
  text += gdi ? " ! rtph264pay name=rtph264pay pt=96 mtu=1400"
              : " ! rtph264pay name=rtph264pay pt=96 mtu=1200 aggregate-mode=zero-latency";
  text += " ! ";
  text += out.rtp_queue_segment;
  text += " ! ";
  text += out.sender_rtp_probe + " ! application/x-rtp,media=video,encoding-name=H264,payload=96";
  text += " ! webrtc.sink_0";
  if (out.audio_chain) {
    text += " " + *out.audio_chain;
  }
  out.pipeline_str = std::move(text);

  if (!gdi && config.capture_api && !is_plain_capture_api(*config.capture_api)) {
    out.parse_refusal =
        "Failed to parse pipeline: invalid capture_api value \"" + *config.capture_api + "\"";
  }
  return out;
}

}  // namespace velmora::native_webrtc
