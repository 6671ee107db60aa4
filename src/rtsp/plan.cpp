// The plan is a pure function of the request and one environment switch; the texts are the
// ones the support team greps for in user logs.
#include "rtsp/plan.h"

#include <cstdlib>
#include <optional>

#include "base/ascii.h"
#include "base/debug_text.h"
#include "base/utf8.h"

namespace velmora::rtsp {

namespace {

template <typename T>
std::string debug_number(const std::optional<T>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

std::string_view bool_text(bool value) {
  return value ? "true" : "false";
}

std::string_view trim(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::string_view log_name(CaptureBackend backend) {
  switch (backend) {
  case CaptureBackend::legacy_ffmpeg:
    return "legacy_ffmpeg";
  case CaptureBackend::macos_screencapturekit:
    return "macos_screencapturekit";
  case CaptureBackend::windows_graphics_capture:
    return "windows_graphics_capture";
  case CaptureBackend::unsupported:
    break;
  }
  return "unsupported";
}

std::string_view log_name(VideoEncoderBackend backend) {
  switch (backend) {
  case VideoEncoderBackend::legacy_ffmpeg_x264:
    return "legacy_ffmpeg_x264";
  case VideoEncoderBackend::macos_videotoolbox_h264:
    return "macos_videotoolbox_h264";
  case VideoEncoderBackend::windows_media_foundation_h264:
    return "windows_media_foundation_h264";
  case VideoEncoderBackend::unsupported:
    break;
  }
  return "unsupported";
}

std::string_view log_name(PublisherBackend backend) {
  switch (backend) {
  case PublisherBackend::legacy_sidecar_rtsp:
    return "legacy_sidecar_rtsp";
  case PublisherBackend::native_rtsp:
    return "native_rtsp";
  case PublisherBackend::native_webrtc:
    return "native_webrtc";
  case PublisherBackend::unsupported:
    break;
  }
  return "unsupported";
}

bool windows_ffmpeg_rtsp_forced() {
  const char* raw = std::getenv("QZ_WINDOWS_FFMPEG_RTSP");
  if (raw == nullptr || !base::is_valid_utf8(raw)) {
    return false;
  }
  std::string value = base::lower_ascii(trim(raw));
  return value == "1" || value == "on" || value == "yes" || value == "true";
}

RtspSenderPlan plan_rtsp_sender(const records::MirrorConfig& config) {
  const bool forced = windows_ffmpeg_rtsp_forced();
  RtspSenderPlan plan;
  plan.audio_requested = config.audio_enabled.value_or(false);
  plan.source_kind =
      (config.crop_w || config.crop_h) ? CaptureSourceKind::area : CaptureSourceKind::display;
  plan.publisher_backend =
      forced ? PublisherBackend::legacy_sidecar_rtsp : PublisherBackend::native_rtsp;
  plan.legacy_sidecars = forced;
  plan.keeps_legacy_ffmpeg_bridge = forced;
  plan.active_encoder = forced ? VideoEncoderBackend::legacy_ffmpeg_x264
                               : VideoEncoderBackend::windows_media_foundation_h264;
  return plan;
}

WindowsRtspPlan build_windows_rtsp_plan(const records::MirrorConfig& config) {
  const bool forced = windows_ffmpeg_rtsp_forced();
  const bool audio = config.audio_enabled.value_or(false);
  WindowsRtspPlan plan;
  plan.gstreamer_selected = !forced;
  plan.audio_bridge_requested = audio;
  plan.notes = {
      "Windows RTSP 默认走进程内 GStreamer RTSP sender",
      "本地 RTSP server 统一走同事改过的 ZLMediaKit MediaServer",
      "视频采集默认走 d3d11screencapturesrc；窗口源优先尝试 monitor capture + "
      "crop，高风险显示器环境会自动切到 GDI 兼容路径",
      forced ? "已通过 QZ_WINDOWS_FFMPEG_RTSP=1 临时回退到 ffmpeg sidecar sender"
             : "当前 Windows RTSP 已切到 GStreamer sender 分支；如需临时回退，可设置 "
               "QZ_WINDOWS_FFMPEG_RTSP=1",
      audio ? "音频已请求，优先使用 Windows 原生系统声音回采（WASAPI loopback）接入"
            : "当前配置未请求音频，按纯视频 RTSP sender 启动",
  };
  return plan;
}

std::vector<std::string> plan_log_lines(std::string_view rtsp_url,
                                        const records::MirrorConfig& config,
                                        const RtspSenderPlan& plan) {
  std::vector<std::string> lines;
  lines.push_back("[RTSP] start_mirroring called: rtsp_url=" + std::string(rtsp_url));
  lines.push_back("[RTSP] source=" + base::debug_text(config.source_id) +
                  " monitor_index=" + debug_number(config.monitor_index) + " crop=(" +
                  debug_number(config.crop_x) + "," + debug_number(config.crop_y) + "," +
                  debug_number(config.crop_w) + "," + debug_number(config.crop_h) + ")");
  lines.push_back(
      "[RTSP] active_capture_backend=" + std::string(log_name(plan.active_capture_backend)) +
      " preferred_native_backend=" + std::string(log_name(plan.preferred_native_backend)) +
      " publisher_backend=" + std::string(log_name(plan.publisher_backend)) +
      " native_target_backend=windows_graphics_capture");
  lines.push_back(
      "[RTSP] video_encoder active=" + std::string(log_name(plan.active_encoder)) + " preferred=" +
      std::string(log_name(plan.preferred_encoder)) + " encoder_target_capture_backend=" +
      std::string(log_name(plan.encoder_target_capture_backend)) +
      " keeps_legacy_ffmpeg_bridge=" + std::string(bool_text(plan.keeps_legacy_ffmpeg_bridge)));
  lines.push_back("[RTSP] protocol=" + std::string(log_name(plan.protocol)) +
                  " source_kind=" + std::string(log_name(plan.source_kind)) +
                  " audio_requested=" + std::string(bool_text(plan.audio_requested)) +
                  " legacy_sidecars=" + std::string(bool_text(plan.legacy_sidecars)));
  lines.push_back("[RTSP] current migration stage keeps publisher protocol=" +
                  std::string(log_name(plan.migration_stage.protocol)) + " capture_backend=" +
                  std::string(log_name(plan.migration_stage.capture_backend)) +
                  " target_capture_backend=" +
                  std::string(log_name(plan.migration_stage.target_capture_backend)) +
                  " active_encoder=" + std::string(log_name(plan.active_encoder)) +
                  " preferred_encoder=" + std::string(log_name(plan.preferred_encoder)));
  return lines;
}

}  // namespace velmora::rtsp
