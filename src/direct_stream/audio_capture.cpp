// Backend, compensation and encoder are decided once per build; nothing switches them later.
// The probes build, run and release pipelines of their own.
#include "direct_stream/audio_capture.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>
#include <gst/gst.h>
#include <unistd.h>

#include "base/gobject_ptr.h"
#include "base/gst_ptr.h"
#include "direct_stream/audio_log.h"
#include "gst_runtime/env.h"
#include "platform/host_query/host_query.h"

namespace velmora::direct_stream {

namespace {

constexpr const char* kDeviceLoopbackSource =
    "wasapisrc loopback=true do-timestamp=true provide-clock=false slave-method=none "
    "low-latency=true";

constexpr std::chrono::milliseconds kProbeStateWait{1500};
constexpr std::chrono::milliseconds kProbeMessageWait{100};

std::string process_loopback_source(std::uint32_t process_id) {
  return fmt::format("wasapi2src loopback=true loopback-mode=exclude-process-tree "
                     "loopback-target-pid={} do-timestamp=true provide-clock=false "
                     "slave-method=none low-latency=true",
                     process_id);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return out;
}

std::optional<std::string> env_value(const char* name) {
  return gst::env_text(name);
}

bool registry_has(const char* name) {
  base::GstPtr<GstPluginFeature> feature(gst_registry_lookup_feature(gst_registry_get(), name));
  return feature != nullptr;
}

struct Parsed {
  base::GstPtr<GstElement> element;
  std::string error;  // set when the text did not parse
};

Parsed parse_launch(const std::string& text) {
  base::GErrorPtr error;
  GstElement* parsed = gst_parse_launch(text.c_str(), base::out_ptr(error));
  Parsed out;
  out.element.reset(parsed != nullptr ? GST_ELEMENT(gst_object_ref_sink(parsed)) : nullptr);
  if (error || !out.element) {
    out.error = base::error_text(error, "the launch text gave no element");
    out.element.reset();
  }
  return out;
}

// The first error message on the bus; `wait` is how long to wait for each message.
std::optional<std::string> first_bus_error(GstElement* pipeline, GstClockTime wait) {
  base::GstBusPtr bus(gst_element_get_bus(pipeline));
  if (!bus) {
    return std::nullopt;
  }
  while (true) {
    base::GstMessagePtr message(wait == 0 ? gst_bus_pop(bus.get())
                                          : gst_bus_timed_pop(bus.get(), wait));
    if (!message) {
      return std::nullopt;
    }
    if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
      base::GErrorPtr error;
      gst_message_parse_error(message.get(), base::out_ptr(error), nullptr);
      return base::error_text(error, "error message without text");
    }
  }
}

GstClockTime clock_time(std::chrono::milliseconds value) {
  return static_cast<GstClockTime>(value.count()) * GST_MSECOND;
}

}  // namespace

std::string_view audio_capture_backend_name(AudioCaptureBackend backend) {
  return backend == AudioCaptureBackend::process_loopback ? "process_loopback" : "device_loopback";
}

AudioCaptureOverride parse_audio_capture_override(std::optional<std::string_view> value) {
  if (!value) {
    return AudioCaptureOverride::automatic;
  }
  auto lower = ascii_lower(*value);
  if (lower == "device" || lower == "wasapisrc" || lower == "device-loopback") {
    return AudioCaptureOverride::device;
  }
  if (lower == "process" || lower == "wasapi2src" || lower == "process-loopback") {
    return AudioCaptureOverride::process;
  }
  return AudioCaptureOverride::automatic;
}

bool audio_compensation_disabled(std::optional<std::string_view> value) {
  if (!value) {
    return false;
  }
  auto lower = ascii_lower(*value);
  return lower == "0" || lower == "off" || lower == "false";
}

bool audio_compensation_disabled() {
  auto value = env_value("QZC_DIRECT_AUDIO_COMPENSATE");
  return audio_compensation_disabled(value ? std::optional<std::string_view>(*value)
                                           : std::nullopt);
}

AudioCaptureHost current_audio_capture_host() {
  AudioCaptureHost host;
  host.process_id = static_cast<std::uint32_t>(getpid());
  host.os_build = host_query::host().windows_build_number();
  host.has_wasapi2src = registry_has("wasapi2src");
  host.has_mfaacenc = registry_has("mfaacenc");
  return host;
}

std::string direct_audio_text(const AudioTextRequest& request) {
  return direct_audio_text(request, current_audio_capture_host());
}

std::string direct_audio_text(const AudioTextRequest& request, const AudioCaptureHost& host) {
  const auto& log = audio_log();
  auto process_available = [&] {
    return host.has_wasapi2src && probe_process_loopback(host.process_id, host.os_build);
  };
  auto capture = env_value("QZC_DIRECT_AUDIO_CAPTURE");
  AudioCaptureBackend backend = AudioCaptureBackend::device_loopback;
  switch (parse_audio_capture_override(capture ? std::optional<std::string_view>(*capture)
                                               : std::nullopt)) {
  case AudioCaptureOverride::device:
    log->warn("pontiro-tcp | audio capture forced to device loopback (QZC_DIRECT_AUDIO_CAPTURE)");
    break;
  case AudioCaptureOverride::process:
    if (process_available()) {
      backend = AudioCaptureBackend::process_loopback;
    } else {
      log->warn("pontiro-tcp | forced process loopback unavailable, falling back to device "
                "loopback");
    }
    break;
  case AudioCaptureOverride::automatic:
    if (process_available()) {
      log->info(
          "pontiro-tcp | 高配模式: wasapi2src 进程级回采可用，电脑音量（含静音）不影响电视音量 "
          "(pid={}, os build={})",
          host.process_id, host.os_build);
      backend = AudioCaptureBackend::process_loopback;
    } else {
      log->warn("pontiro-tcp | 兼容模式: 进程级回采不可用，回退 wasapisrc 设备回采，"
                "改用系统音量补偿保证 TV 独立 (os build={})",
                host.os_build);
    }
    break;
  }
  log->info("pontiro-tcp | audio_capture_backend={} video_capture_mode={} video_encoder={} "
            "(两种投屏模式共用音频源)",
            audio_capture_backend_name(backend), request.requested_capture_mode.value_or("auto"),
            request.video_encoder);

  std::string volume;
  if (backend == AudioCaptureBackend::device_loopback) {
    if (!audio_compensation_disabled()) {
      volume = "volume name=audio_capture_gain volume=1.0 ! ";
      log->info("pontiro-tcp | 设备回采兜底：已启用系统音量补偿，TV 音量不跟随电脑音量");
    } else {
      log->warn("pontiro-tcp | 设备回采兜底：音量补偿已关闭，TV 音量会跟随电脑音量");
    }
  }

  const char* encoder = host.has_mfaacenc ? "mfaacenc bitrate=128000" : "avenc_aac bitrate=128000";
  const char* caps = host.has_mfaacenc ? "audio/x-raw,format=S16LE,rate=48000,channels=2"
                                       : "audio/x-raw,format=F32LE,rate=48000,channels=2";
  std::string source = backend == AudioCaptureBackend::process_loopback
                           ? process_loopback_source(host.process_id)
                           : std::string(kDeviceLoopbackSource);
  return fmt::format(" {} ! {}queue max-size-time=200000000 leaky=downstream ! audioconvert ! "
                     "audioresample ! {} ! tee name=audio_rms_tee ! {} ! aacparse ! "
                     "audio/mpeg,mpegversion=4,stream-format=raw ! appsink name=audio_sink "
                     "sync=false async=false drop=true max-buffers=50 audio_rms_tee. ! queue "
                     "max-size-buffers=8 leaky=downstream ! appsink name=audio_rms_sink "
                     "sync=false async=false drop=true max-buffers=8",
                     source, volume, caps, encoder);
}

bool probe_audio_capture() {
  const auto& log = audio_log();
  auto parsed = parse_launch(std::string(kDeviceLoopbackSource) +
                             " ! queue ! audioconvert ! audioresample ! fakesink sync=false "
                             "async=false");
  if (!parsed.element) {
    log->warn("pontiro-tcp | audio preflight: failed to build probe pipeline: {}", parsed.error);
    return false;
  }
  if (!GST_IS_PIPELINE(parsed.element.get())) {
    log->warn("pontiro-tcp | audio preflight: probe element is not a GstPipeline");
    return false;
  }
  GstElement* pipeline = parsed.element.get();
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    auto error = first_bus_error(pipeline, 0).value_or("state change to PLAYING failed");
    log->warn("pontiro-tcp | audio preflight: audio source failed to start: {}", error);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    log->warn("pontiro-tcp | audio preflight: no usable default audio capture device available");
    return false;
  }
  bool reached = gst_element_get_state(pipeline, nullptr, nullptr, clock_time(kProbeStateWait)) !=
                 GST_STATE_CHANGE_FAILURE;
  bool errored = first_bus_error(pipeline, 0).has_value();
  gst_element_set_state(pipeline, GST_STATE_NULL);
  if (reached && !errored) {
    return true;
  }
  log->warn("pontiro-tcp | audio preflight: no usable default audio capture device available");
  return false;
}

bool probe_process_loopback(std::uint32_t process_id) {
  return probe_process_loopback(process_id, host_query::host().windows_build_number());
}

bool probe_process_loopback(std::uint32_t process_id, std::uint32_t os_build) {
  const auto& log = audio_log();
  if (os_build < kMinProcessLoopbackBuild) {
    log->warn("pontiro-tcp | audio probe: OS build {} < {}，系统不支持进程级回采，"
              "跳过探测直接回退设备回采",
              os_build, kMinProcessLoopbackBuild);
    return false;
  }
  auto parsed =
      parse_launch(process_loopback_source(process_id) + " ! fakesink sync=false async=false");
  if (!parsed.element) {
    log->warn("pontiro-tcp | audio probe: wasapi2src pipeline unavailable: {}", parsed.error);
    return false;
  }
  if (!GST_IS_PIPELINE(parsed.element.get())) {
    return false;
  }
  GstElement* pipeline = parsed.element.get();
  if (gst_element_set_state(pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return false;
  }
  bool paused = gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
  bool reached = gst_element_get_state(pipeline, nullptr, nullptr, clock_time(kProbeStateWait)) !=
                 GST_STATE_CHANGE_FAILURE;
  bool errored = first_bus_error(pipeline, clock_time(kProbeMessageWait)).has_value();
  if (!paused || !reached) {
    log->warn("pontiro-tcp | audio probe: 进程级回采激活失败（系统不支持或音频服务异常），"
              "回退设备回采");
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return paused && reached && !errored;
}

}  // namespace velmora::direct_stream
